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
  BatchWork work;
  work.count = names.size();
  work.plan = [&](std::size_t i, ExportJob& job) {
    job = JobBeside(platform::JoinPath(folder, names[i]));
    // Nothing is read or written through a name that is not a plain name.
    if (!platform::IsPlainName(names[i])) job.refused = Error::kNotAFile;
  };
  work.print = [&](std::size_t i, const ExportJob*, const ExportReport* report, const std::string*) {
    // Too little memory even to keep the report: the image was not written.
    Report(report != nullptr ? ResultOf(report->error) : WriteFailed, names[i]);
    return true;  // a line that could not be written ends nothing: the exports are what counts here
  };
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
