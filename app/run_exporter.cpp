#include "app/run_exporter.h"

#include <string>
#include <vector>

#include "app/quarv_entries.h"
#include "batch/batch.h"
#include "extract/export.h"
#include "platform/console.h"
#include "platform/io_result.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quarv {
namespace {

// "Emport" and "forder" are misspelt on purpose: scripts and users' notes
// have matched these exact lines for as long as the tool has printed them.
constexpr const char* kUsage = "\t VorlaneQuarvImageExporter forder|file";

void Report(ExportResult result, const std::string& shownName) {
  if (result == Success) {
    platform::WriteOutputLine("Emport Succeeded : " + shownName);
  } else {
    platform::WriteOutputLine("Emport Failed : " + shownName + ". Error Type: " + std::to_string(result));
  }
}

void ExportFolder(const std::string& folder, const std::vector<std::string>& names) {
  // Each run sets its own; one that could not (memory short even for a
  // name) stays a failed write.
  std::vector<ExportResult> results(names.size(), WriteFailed);
  BatchWork work;
  work.count = names.size();
  work.outputsOf = [&](std::size_t i) { return PossibleOutputs(platform::JoinPath(folder, names[i])); };
  work.run = [&](std::size_t i, bool alone) {
    // Nothing is read or written through a name that is not a plain name.
    if (!platform::IsPlainName(names[i])) {
      results[i] = OpenFailed;
      return true;
    }
    const ExportReport report = ExportAsset(platform::JoinPath(folder, names[i]), ExportOptions{});
    // A descriptor limit or `ulimit -v`: tried again once another export
    // has ended and freed some.
    if (ShortOfResources(report) && !alone) return false;
    if (report.fault == platform::Fault::kInterrupted) platform::AwaitTheEnd();
    results[i] = report.result;
    return true;
  };
  work.report = [&](std::size_t i) { Report(results[i], names[i]); };
  RunBatch(work, BatchJobs());
}

}  // namespace

int RunExporter(int argc, char** argv) {
  platform::PrepareProcess();
  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  if (args.size() < 2) {
    platform::WriteOutputLine("Usage:");
    platform::WriteOutputLine(kUsage);
    return 0;
  }
  const std::string& path = args[1];
  const ExportResult single = ExportFile(path);
  if (single != OpenFailed) {
    Report(single, path);
    return 0;
  }

  const std::vector<std::string> names = ListQuarvEntries(path);
  if (names.empty()) {
    platform::WriteOutputLine("File not Found!");
    return 0;
  }
  ExportFolder(path, names);
  return 0;
}

}  // namespace quarv
