#include "app/run_exporter.h"

#include <string>
#include <vector>

#include "app/batch.h"
#include "app/report.h"
#include "extract/export.h"
#include "platform/platform.h"

namespace quarv {

void PrintLine(const std::string& line) { platform::WriteOutputLine(line); }

void Report(ExportResult result, const std::string& shownName) {
  if (result == Success) {
    PrintLine("Emport Succeeded : " + shownName);
  } else {
    PrintLine("Emport Failed : " + shownName + ". Error Type: " + std::to_string(result));
  }
}

int RunExporter(int argc, char** argv) {
  platform::PrepareProcess();
  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  if (args.size() < 2) {
    PrintLine("Usage:");
    PrintLine("\t VorlaneQuarvImageExporter forder|file");
    return 0;
  }
  const std::string& path = args[1];
  const ExportResult single = ExportFile(path);
  if (single != OpenFailed) {
    Report(single, path);
    return 0;
  }

  std::vector<std::string> names;
  if (!platform::ListQuarvEntries(path, names) || names.empty()) {
    PrintLine("File not Found!");
    return 0;
  }
  RunBatch(path, names, BatchJobs());
  return 0;
}

}  // namespace quarv
