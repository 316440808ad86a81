#include "cli/run_quarv.h"

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/reporting.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/io_result.h"
#include "platform/process.h"

namespace quarv::cli {
namespace {

constexpr int kAllDone = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;

void UsageError(const std::string& message) { platform::WriteErrorText("quarv: " + message + "\n"); }

// The PATH arguments and the --files-from list, walked in that order. False
// when any of them is not there (each one named on standard error).
bool CollectAssets(Options& options, Walk& walk) {
  bool allThere = true;
  auto add = [&](const std::string& path) {
    if (!walk.Add(path)) {
      UsageError((path.empty() ? std::string("an empty PATH") : path) + ": no such file or folder");
      allThere = false;
    }
  };
  for (const std::string& path : options.paths) add(path);
  std::vector<std::string>().swap(options.paths);
  if (options.filesFrom.empty()) return allThere;

  std::string list;
  if (!platform::ReadListFile(options.filesFrom, list)) {
    UsageError(options.filesFrom + ": the list could not be read");
    return false;
  }
  const char separator = options.nulSeparated ? '\0' : '\n';
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    std::size_t length = end - start;
    // A list written on Windows ends its lines with CR LF.
    if (!options.nulSeparated && length > 0 && list[start + length - 1] == '\r') --length;
    if (length > 0) add(list.substr(start, length));  // blank lines mean nothing
    start = end + 1;
  }
  return allThere;
}

int Run(Options& options) {
  const auto started = std::chrono::steady_clock::now();
  Walk walk(options.recursive);
  if (!CollectAssets(options, walk)) return kUsage;
  const Walk& assets = walk;
  if (assets.size() == 0) {
    UsageError("no asset found");
    return kUsage;
  }
  const std::string outputRoot = options.output.empty() ? std::string() : WithoutTrailingSeparators(options.output);

  FolderCache folders;
  ExportOptions base;
  base.folders = &folders;
  base.update = options.update;
  base.dryRun = options.dryRun;
  base.scanOnly = options.command == Command::kInfo;

  // Each report lives from its export until it is printed, which is soon:
  // a large tree holds one pointer per asset, not one report.
  std::vector<std::unique_ptr<ExportReport>> reports(assets.size());
  Totals totals;
  Progress progress(platform::ErrorIsTerminal(), platform::OutputIsTerminal(), assets.size());

  BatchWork work;
  work.count = assets.size();
  // A run that writes nothing has no outputs to keep in order.
  const bool writes = !base.scanOnly && !base.dryRun;
  work.outputsOf = [&](std::size_t i) -> std::array<std::string, 2> {
    if (!writes) return {};
    const Asset asset = assets[i];
    if (asset.unlistable) return {};
    return PossibleOutputs(asset.path, OutputFolderOf(asset, outputRoot));
  };
  work.run = [&](std::size_t i, bool alone) {
    const Asset asset = assets[i];
    if (asset.unlistable) return true;
    ExportOptions these = base;
    these.outputFolder = OutputFolderOf(asset, outputRoot);
    ExportReport report = ExportAsset(asset.path, these);
    if (ShortOfResources(report) && !alone) return false;
    reports[i].reset(new (std::nothrow) ExportReport(std::move(report)));
    return true;
  };
  work.report = [&](std::size_t i) {
    const Asset asset = assets[i];
    ExportReport fallback;
    if (!asset.unlistable && reports[i] == nullptr) {
      // Too little memory to keep the report: what is known is that much.
      fallback.result = WriteFailed;
      fallback.problem = Problem::kWriteFailed;
      fallback.fault = platform::Fault::kNoMemory;
    }
    const ExportReport& report = reports[i] != nullptr ? *reports[i] : fallback;
    const Status status = StatusOf(asset, report, options);
    // The line is made and written before anything is counted: short of
    // memory for it, the batch calls this again.
    if (!options.quiet || status == Status::kFailed) {
      const std::string line =
          options.json ? JsonLine(asset, report, status, options) : HumanLine(asset, report, status);
      progress.BeforeOutputLine();
      platform::WriteOutputLine(line);
    }
    totals.Count(status);
    if (status == Status::kExported) totals.bytes += report.written;
    reports[i].reset();
    try {
      progress.Update(totals.assets, totals.bytes);
    } catch (...) {
      // A redraw can wait for the next report.
    }
  };
  RunBatch(work, options.jobs == 0 ? BatchJobs() : ClampJobs(options.jobs));
  progress.Finish();

  totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  platform::WriteOutputLine(options.json ? JsonSummary(totals) : HumanSummary(totals, options));
  return totals.failed > 0 ? kSomeFailed : kAllDone;
}

// Read from the arguments themselves: a command line the parser refused
// still asks, and its error is what the user must get to read.
bool AskedNotToPause(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--no-pause") return true;
  }
  return false;
}

}  // namespace

bool ShouldPauseBeforeExit(unsigned consoleProcesses, bool inputIsConsole, bool outputIsConsole, bool noPause) {
  return !noPause && consoleProcesses == 1 && inputIsConsole && outputIsConsole;
}

int RunQuarv(int argc, char** argv) {
  platform::PrepareProcess();
  const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  Options options;
  std::string text;
  int status = kUsage;
  switch (ParseOptions(args, options, text)) {
    case ParseStatus::kAnswered:
      while (!text.empty() && text.back() == '\n') text.pop_back();
      platform::WriteOutputLine(text);
      status = kAllDone;
      break;
    case ParseStatus::kUsageError:
      UsageError(text);
      platform::WriteErrorText("Run 'quarv --help' for the commands and options.\n");
      break;
    case ParseStatus::kRun:
      status = Run(options);
      break;
  }
  const platform::ConsoleState console = platform::ProcessConsole();
  if (ShouldPauseBeforeExit(console.processes, console.inputIsConsole, console.outputIsConsole,
                            AskedNotToPause(args))) {
    platform::WriteOutputLine("Press Enter to close this window.");
    platform::WaitForEnter();
  }
  return status;
}

}  // namespace quarv::cli
