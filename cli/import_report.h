// What quarv import says about each asset and about the whole run; the
// reasons and the JSON fields it shares with export come from reporting.h.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/reporting.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "extract/import.h"

namespace quarv::cli {

// Makes the export's job of `asset` an import, and `own` the import's part
// of it: its images where the export put them (beside it, or under
// `imagesRoot` at its path below its PATH), and the asset it writes: under
// -o, or the asset itself.
void PlanImport(const Asset& asset, const std::string& imagesRoot, const Options& options, ExportJob& job,
                ImportOptions& own);

// kImported, kWouldImport, kUnchanged, kSkipped (no image) or kFailed.
Status ImportStatusOf(const ExportReport& report, const Options& options);

// The asset's line: human words, or with --json its object (export's
// fields, plus "image" and "changed"). Throws std::bad_alloc when memory is
// short.
std::string ImportLine(const std::string& input, const ExportReport& report, Status status, const Options& options,
                       const std::string& other = std::string());

// The summary line, in words or as JSON.
std::string ImportSummary(const Totals& totals, const Options& options);

}  // namespace quarv::cli
