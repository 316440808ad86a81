// What quarv says about each asset and about the whole run: the human lines,
// the JSON Lines objects, and the reasons in words.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/options.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "text/numbers.h"

namespace quarv::cli {

enum class Status { kExported, kWouldExport, kSkipped, kFound, kFailed, kImported, kWouldImport, kUnchanged };

Status StatusOf(const ExportReport& report, const Options& options);

// Why the asset was not exported, in words that say what to look at; empty
// when nothing went wrong.
// `other`: the asset an error names (the earlier one for kOutputTaken).
std::string ReasonOf(const ExportReport& report, const std::string& other = std::string());

// `input` as shown.
std::string HumanLine(const std::string& input, const ExportReport& report, Status status,
                      const std::string& other = std::string());
// One JSON object, no line end. Throws std::bad_alloc when memory is short.
std::string JsonLine(const std::string& input, const ExportReport& report, Status status, const Options& options,
                     const std::string& other = std::string());

// A name as JSON text: as it is when it is UTF-8; otherwise each stray byte
// becomes U+FFFD in `field`, and `field`_hex holds the exact bytes.
void PutName(nlohmann::ordered_json& object, const char* field, const std::string& name);

struct Totals {
  std::uint64_t assets = 0;
  std::uint64_t exported = 0;
  std::uint64_t wouldExport = 0;
  std::uint64_t skipped = 0;
  std::uint64_t found = 0;
  std::uint64_t failed = 0;
  std::uint64_t imported = 0;
  std::uint64_t wouldImport = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t unprinted = 0;  // of the failed: results that could not be printed
  std::uint64_t bytes = 0;      // written
  double seconds = 0;

  void Count(Status status);
};

// The schema of the JSON Lines, in every summary: 2 added "type", "problem"
// and the reasons' figures to the first one's fields, and took none away.
inline constexpr int kJsonVersion = 2;

std::string HumanSummary(const Totals& totals, const Options& options);
// `page`, for a gallery: its page's path and file: address, once written.
std::string JsonSummary(const Totals& totals, const std::string& page = std::string(),
                        const std::string& pageUrl = std::string());
// How every human summary ends: "3 failed in 0.2 s", with the failures that
// could not be reported said.
std::string FailedAndTime(const Totals& totals);

// 1,048,576
using text::Thousands;
// 512 bytes, 341 KiB, 12.5 MiB, 1.2 GiB
std::string HumanSize(std::uint64_t n);

}  // namespace quarv::cli
