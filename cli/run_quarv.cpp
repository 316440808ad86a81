#include "cli/run_quarv.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "cli/colour.h"
#include "cli/command.h"
#include "cli/file_list.h"
#include "cli/options.h"
#include "cli/output_root.h"
#include "cli/progress.h"
#include "cli/reporting.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/io_result.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"

namespace quarv::cli {
namespace {

constexpr int kAllDone = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;

// How many assets the walk finds before the batch takes them.
constexpr std::size_t kWalkAhead = 1024;

void PrintError(const std::string& message) {
  platform::WriteErrorText(AsFailure("quarv:", UseColour(true)) + " " + message + "\n");
}

// Says on standard error why `path` is not there.
void PrintMissing(const std::string& path) {
  const int system = platform::LastSystemError();
  // Nothing there is said plainly; anything else (a folder on the way
  // this user may not enter, a loop of links) in the system's words.
  const std::string why = platform::InputErrorOf(system) == Error::kInputGone
                              ? "no such file or folder"
                              : "cannot be reached: " + platform::SystemErrorText(system);
  PrintError((path.empty() ? std::string("an empty PATH") : path) + ": " + why);
}

// The PATH arguments, then the --files-from list (opened into `list`), to be
// walked in that order. Every one is looked up before the first asset is
// taken: false when any of them is not there (each one named on standard
// error), or the list cannot be read. `names`: how many PATHs the command
// line and the list gave.
bool CollectAssets(Options& options, Walk& walk, FileList& list, std::size_t& names) {
  bool allThere = true;
  names = 0;
  for (const std::string& path : options.paths) {
    ++names;
    if (!walk.Add(path)) {
      PrintMissing(path);
      allThere = false;
    }
  }
  std::vector<std::string>().swap(options.paths);
  if (options.filesFrom.empty()) {
    walk.AddedAll();
    return allThere;
  }
  std::string why;
  const auto check = [&](const std::string& path) {
    ++names;
    platform::EntryKind kind = platform::EntryKind::kOther;
    if (!platform::PathKind(path, kind)) {
      PrintMissing(path);
      allThere = false;
    }
  };
  if (!OpenFileList(options.filesFrom, options.nulSeparated, list, check, why)) {
    PrintError(options.filesFrom + ": " + why);
    return false;
  }
  return allThere;
}

// Every command's run: the walk, the batch, the progress line and the exit
// status; what differs by command is asked of the command.
class BatchRun {
 public:
  explicit BatchRun(Options& options) : options_(options), command_(*options.command), walk_(options.recursive) {}

  int Run();

 private:
  // One asset the walk found, waiting for the batch to take it.
  struct Ahead {
    Asset asset;
    bool last = false;
  };

  double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }
  Asset& AssetOf(std::size_t i) { return assets_[i % kBatchMostAhead]; }
  std::string SummaryLine() const;
  bool WalkOn(Ahead& next);
  Taken Take(std::size_t i);
  void Plan(std::size_t i, ExportJob& job);
  std::string LineOf(const std::string& input, const ExportReport& report, const Verdict& verdict) const;
  bool Print(std::size_t i, const ExportJob* job, const ExportReport* found, const std::string* text);
  BatchWork Work();
  int Ended(const BatchOutcome& outcome);

  Options& options_;
  Command& command_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Walk walk_;
  FileList list_;
  bool colour_ = false;
  Totals totals_;
  std::string outputRoot_;
  FolderCache folders_;
  std::optional<Progress> progress_;
  std::atomic<std::size_t> walked_{0};
  // The assets as the walk hands them on, each in its place until it is
  // printed.
  std::vector<Asset> assets_;
  // The walk runs a little ahead of the batch: a tree of up to a thousand
  // assets is walked through before its first line, and its progress line
  // has the total from the start.
  std::deque<Ahead> ahead_;
  bool walkEnded_ = false;
  std::string listPath_;
  int reportError_ = 0;  // errno of the report's first failed write
};

int BatchRun::Run() {
  if (std::string why; !options_.output.empty() && !OutputRootCanBeFolder(options_.output, why)) {
    PrintError(why);
    return kUsage;
  }
  if (std::string why; !command_.Prepare(options_, why)) {
    PrintError(why);
    return kUsage;
  }
  std::size_t names = 0;
  if (!CollectAssets(options_, walk_, list_, names)) return kUsage;
  colour_ = !options_.json && UseColour(false);
  // A list with no name in it is a quiet day of an incremental build, not
  // a mistake: nothing to do, said as a run that did nothing.
  if (names == 0) {
    totals_.seconds = Elapsed();
    if (platform::WriteOutputLine(SummaryLine())) return kAllDone;
    PrintError(std::string("the report could not be written to standard output: ") + std::strerror(errno));
    return kSomeFailed;
  }
  outputRoot_ = options_.output.empty() ? std::string() : WithoutTrailingSeparators(options_.output);
  const bool drawProgress = options_.progress == ProgressMode::kOn || (options_.progress == ProgressMode::kAuto &&
                                                                       !options_.quiet && platform::ErrorIsTerminal());
  // The total is known once the walk has ended.
  progress_.emplace(drawProgress, platform::OutputIsTerminal(), 0);
  if (std::string why; !command_.Begin(options_, outputRoot_, why)) {
    PrintError(why);
    return kSomeFailed;
  }
  const unsigned jobs = options_.jobs == 0 ? BatchJobs() : ClampJobs(options_.jobs);
  try {
    assets_.resize(kBatchMostAhead);
  } catch (const std::bad_alloc&) {
    PrintError("not enough memory to begin");
    return kSomeFailed;
  }
  return Ended(RunBatch(Work(), jobs));
}

std::string BatchRun::SummaryLine() const {
  std::string line = command_.Summary(totals_, options_.json);
  const std::string failed = Thousands(totals_.failed) + " failed";
  if (const std::size_t at = line.find(failed); colour_ && totals_.failed > 0 && at != std::string::npos) {
    line.replace(at, failed.size(), AsFailure(failed, true));
  }
  return line;
}

bool BatchRun::WalkOn(Ahead& next) {
  while (!walk_.Next(next.asset, next.last)) {
    if (options_.filesFrom.empty() || !list_.Next(listPath_)) return false;
    if (!walk_.Add(listPath_)) walk_.AddFile(listPath_);
  }
  return true;
}

Taken BatchRun::Take(std::size_t i) {
  while (!walkEnded_ && ahead_.size() < kWalkAhead) {
    Ahead next;
    if (!WalkOn(next)) {
      walkEnded_ = true;
      walked_ = i + ahead_.size();
      break;
    }
    ahead_.push_back(std::move(next));
  }
  if (ahead_.empty()) return Taken::kNoMore;
  AssetOf(i) = std::move(ahead_.front().asset);
  const bool last = ahead_.front().last;
  ahead_.pop_front();
  return last ? Taken::kLastOfItsOutputFolder : Taken::kInput;
}

void BatchRun::Plan(std::size_t i, ExportJob& job) {
  Asset asset = AssetOf(i);
  job.refused = asset.error;
  job.refusedSystem = asset.system;
  command_.Plan(asset, outputRoot_, job);
  job.input = std::move(asset.path);
  job.writes = command_.Writes();
  job.folders = &folders_;
}

// The line of an input's result, or "" when none is shown (-q shows only
// failures).
std::string BatchRun::LineOf(const std::string& input, const ExportReport& report, const Verdict& verdict) const {
  const bool listed = !options_.quiet && command_.ListsEachAsset(options_);
  if (!listed && !verdict.failed) return std::string();
  std::string line = command_.Line(input, report, verdict, options_.json);
  if (colour_ && verdict.failed && line.starts_with("failed")) line.replace(0, 6, AsFailure("failed", true));
  return line;
}

bool BatchRun::Print(std::size_t i, const ExportJob* job, const ExportReport* found, const std::string* text) {
  // Too little memory to keep the job or its report: what is known is that
  // much, and the walk still names the asset.
  const std::string shown = job != nullptr ? std::string() : AssetOf(i).path;
  const std::string& input = job != nullptr ? job->input : shown;
  ExportReport fallback;
  if (found == nullptr) fallback.error = Error::kNoMemory;
  const ExportReport& report = found != nullptr ? *found : fallback;
  const Verdict verdict = command_.StatusOf(report);
  command_.Record(i, AssetOf(i), report);
  // The line is made and written before anything is counted: short of
  // memory for it, the batch calls this again.
  const std::string made = text != nullptr ? std::string() : LineOf(input, report, verdict);
  const std::string& line = text != nullptr ? *text : made;
  if (!line.empty()) {
    progress_->BeforeOutputLine();
    if (!command_.WriteLine(line, report)) {
      reportError_ = errno;
      return false;
    }
  }
  ++totals_.assets;
  if (verdict.failed) ++totals_.failed;
  if (verdict.wrote) totals_.bytes += report.written;
  command_.Count(verdict);
  try {
    progress_->SetTotal(walked_);
    progress_->Update(totals_.assets, totals_.bytes);
  } catch (...) {
    // A redraw can wait for the next report.
  }
  return true;
}

BatchWork BatchRun::Work() {
  BatchWork work;
  work.take = [this](std::size_t i) { return Take(i); };
  work.mayWrite = command_.Writes();
  work.claims = command_.ClaimsOutputs();
  work.plan = [this](std::size_t i, ExportJob& job) { Plan(i, job); };
  work.text = [this](std::size_t, const ExportJob& job, const ExportReport& report) {
    return LineOf(job.input, report, command_.StatusOf(report));
  };
  work.print = [this](std::size_t i, const ExportJob* job, const ExportReport* found, const std::string* text) {
    return Print(i, job, found, text);
  };
  work.flush = [this] {
    if (platform::FlushOutput()) return true;
    if (reportError_ == 0) reportError_ = errno;
    return false;
  };
  // Each job holds one of the jobs' cores while it runs; a large PNG or
  // import borrows the ones left idle (core/core_share.h).
  work.shareCores = true;
  work.run = [this](std::size_t i, const ExportJob& job) {
    return command_.RunJob(i, AssetOf(i), job, [&](const ExportReport& report) {
      return LineOf(job.input, report, command_.StatusOf(report));
    });
  };
  return work;
}

int BatchRun::Ended(const BatchOutcome& outcome) {
  totals_.unprinted = outcome.unprinted;
  totals_.failed += outcome.unprinted;
  totals_.assets += outcome.unprinted;
  progress_->Finish();
  if (outcome.taken == 0 && !outcome.cutShort && !list_.failed()) {
    const std::string& unwalked = walk_.folderWithSubfolders();
    PrintError(unwalked.empty() ? std::string("no asset found")
                                : "no asset found (" + unwalked + " has subfolders: -r walks them too)");
    return kUsage;
  }
  // The walk could not go on: what was done is reported, and the run fails.
  bool walkFailed = false;
  if (outcome.cutShort) {
    PrintError("memory ran short for the walk: the assets after the last one reported were not taken");
    walkFailed = true;
  } else if (list_.failed()) {
    PrintError(options_.filesFrom + ": " + list_.why() + ": the paths after the last one reported were not taken");
    walkFailed = true;
  }
  const Say say{[](const std::string& message) { PrintError(message); },
                [this](const std::string& line) {
                  if (!platform::WriteOutputLine(line)) reportError_ = errno;
                }};
  const bool finished = command_.Finish(BatchEnd{outcome.ended, walkFailed}, options_, say);
  totals_.seconds = Elapsed();
  if (!outcome.ended && !platform::WriteOutputLine(SummaryLine())) reportError_ = errno;
  if (outcome.ended || reportError_ != 0) {
    // A pipeline must not take a cut report for a whole one.
    PrintError(std::string("the report could not be written to standard output: ") + std::strerror(reportError_) +
               "; it is incomplete");
    return kSomeFailed;
  }
  return totals_.failed > 0 || !finished || walkFailed ? kSomeFailed : kAllDone;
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

// Whether to wait for Enter before the process ends: only when Explorer
// started it (a double click, a drop), that is when the console holds this
// process alone and standard input and output are that console. A console
// shared with a shell, or redirected streams, never wait.
bool ShouldPauseBeforeExit(unsigned consoleProcesses, bool inputIsConsole, bool outputIsConsole, bool noPause) {
  return !noPause && consoleProcesses == 1 && inputIsConsole && outputIsConsole;
}

}  // namespace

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
      PrintError(text);
      platform::WriteErrorText("Run 'quarv --help' for the commands and options.\n");
      break;
    case ParseStatus::kRun:
      status = BatchRun(options).Run();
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
