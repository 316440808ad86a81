#include "app/run_exporter.h"

#include <cstdio>
#include <string>
#include <vector>

#include "extract/export.h"
#include "platform/platform.h"

namespace quarv {
namespace {

// Each line is flushed at once so that a long batch shows its progress.
void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Report(ExportResult result, const std::string& shownName) {
  if (result == Success) {
    PrintLine("Emport Succeeded : " + shownName);
  } else {
    PrintLine("Emport Failed : " + shownName + ". Error Type: " + std::to_string(result));
  }
}

}  // namespace

int RunExporter(int argc, char** argv) {
  if (argc < 2) {
    PrintLine("Usage:\n\t VorlaneQuarvImageExporter forder|file");
    return 0;
  }
  const std::string path = argv[1];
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
  for (const std::string& name : names) {
    Report(ExportFile(platform::JoinPath(path, name)), name);
  }
  return 0;
}

}  // namespace quarv
