// export, and what info (an export's description) and gallery (an export to
// thumbnails) take from it: the output names, the statuses and lines, and
// the summary's fields.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"

namespace quarv::cli {

// -R, -f and --dds-header: where the outputs go and what they are.
struct ExportNaming {
  bool relative = false;
  ImageFormat format = ImageFormat::kAuto;
  DdsHeaderStyle ddsHeader = DdsHeaderStyle::kStandard;

  // In `group`, the command's output options.
  void Add(CLI::App& app, const std::string& group);
  bool Check(const CLI::App& app, std::string& text);
  bool CheckTogether(const Options& shared, std::string& text) const;
  // The job's output folder below `outputRoot` and its outputs (unless it
  // is refused).
  void Plan(const Asset& asset, const std::string& outputRoot, ExportJob& job) const;
  // What the engine is told of them.
  ExportOptions Engine() const { return ExportOptions{format, ddsHeader}; }

 private:
  std::string formatWord_;
  std::string ddsHeaderWord_;
};

// An export's statuses, a gallery's too.
enum class ExportStatus : int { kExported, kWouldExport, kSkipped, kFailed };

Verdict ExportVerdict(const ExportReport& report, bool dryRun);
// The line of an export's report, in words or (`json`) as its object.
std::string ExportLine(const std::string& input, const ExportReport& report, const Verdict& verdict, bool json);

// The counts of export's JSON summary, whose fields info's and gallery's
// summaries have too: a script reads one as it reads another.
struct ExportCounts {
  std::uint64_t exported = 0;
  std::uint64_t wouldExport = 0;
  std::uint64_t skipped = 0;
  std::uint64_t found = 0;  // info's

  void Count(const Verdict& verdict);
};

// `more`: a gallery's page, after the counts.
std::string ExportJsonSummary(const Totals& totals, const ExportCounts& counts, const MoreFields& more = {});

}  // namespace quarv::cli
