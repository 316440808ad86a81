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
#include "cli/file_list.h"
#include "cli/gallery.h"
#include "cli/import_report.h"
#include "cli/options.h"
#include "cli/output_root.h"
#include "cli/progress.h"
#include "cli/reporting.h"
#include "cli/walk.h"
#include "extract/export.h"
#include "extract/import.h"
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

// "page gallery/index.html (2 assets): file:///home/me/gallery/index.html"
std::string PageLine(const std::string& path, std::size_t entries) {
  return "page " + path + " (" + Thousands(entries) + (entries == 1 ? " asset): " : " assets): ") + FileUrl(path);
}

// The --images folder of an import is there and is a folder; else `why`.
bool ImagesRootIsFolder(const std::string& dir, std::string& why) {
  platform::EntryKind kind = platform::EntryKind::kOther;
  if (!platform::PathKind(dir, kind)) {
    const int system = platform::LastSystemError();
    const bool gone = platform::InputErrorOf(system) == Error::kInputGone;
    why = "--images " + dir + ": " +
          (gone ? std::string("no such folder") : "cannot be reached: " + platform::SystemErrorText(system));
    return false;
  }
  if (kind == platform::EntryKind::kFolder) return true;
  why = "--images " + dir + ": not a folder: give the folder the images were exported to (the export's -o)";
  return false;
}

int Run(Options& options) {
  const auto started = std::chrono::steady_clock::now();
  if (std::string why; !options.output.empty() && !OutputRootCanBeFolder(options.output, why)) {
    PrintError(why);
    return kUsage;
  }
  // A mistyped --images would find no image anywhere and skip every asset:
  // a run that imports nothing and says it succeeded.
  if (std::string why;
      options.command == Command::kImport && !options.images.empty() && !ImagesRootIsFolder(options.images, why)) {
    PrintError(why);
    return kUsage;
  }
  Walk walk(options.recursive);
  FileList list;
  std::size_t names = 0;
  if (!CollectAssets(options, walk, list, names)) return kUsage;
  const bool listed = !options.filesFrom.empty();
  const bool colour = !options.json && UseColour(false);
  Totals totals;
  std::string pagePath;  // a gallery's page, once written
  auto summaryLine = [&]() {
    if (options.command == Command::kImport && options.json) return ImportSummary(totals, options);
    if (options.json) return JsonSummary(totals, pagePath, pagePath.empty() ? std::string() : FileUrl(pagePath));
    std::string line =
        options.command == Command::kImport ? ImportSummary(totals, options) : HumanSummary(totals, options);
    const std::string failed = Thousands(totals.failed) + " failed";
    if (const std::size_t at = line.find(failed); colour && totals.failed > 0 && at != std::string::npos) {
      line.replace(at, failed.size(), AsFailure(failed, true));
    }
    return line;
  };
  // A list with no name in it is a quiet day of an incremental build, not
  // a mistake: nothing to do, said as a run that did nothing.
  if (names == 0) {
    totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (platform::WriteOutputLine(summaryLine())) return kAllDone;
    PrintError(std::string("the report could not be written to standard output: ") + std::strerror(errno));
    return kSomeFailed;
  }
  const std::string outputRoot = options.output.empty() ? std::string() : WithoutTrailingSeparators(options.output);

  FolderCache folders;
  const bool drawProgress = options.progress == ProgressMode::kOn ||
                            (options.progress == ProgressMode::kAuto && !options.quiet && platform::ErrorIsTerminal());
  // The total is known once the walk has ended.
  Progress progress(drawProgress, platform::OutputIsTerminal(), 0);
  std::atomic<std::size_t> walked{0};

  // gallery: the same batch, with thumbnails for outputs and a page at the end.
  std::optional<GalleryRun> gallery;
  if (options.command == Command::kGallery) gallery.emplace(options, outputRoot);
  // A page of the user's is never replaced unasked: refused before any
  // thumbnail is made for it.
  if (std::string why; gallery && !gallery->MayReplacePage(why)) {
    PrintError(why);
    return kSomeFailed;
  }

  const unsigned jobs = options.jobs == 0 ? BatchJobs() : ClampJobs(options.jobs);
  const bool import = options.command == Command::kImport;
  // The assets as the walk hands them on, each in its place until it is
  // printed, and an import's own part of each job beside it.
  std::vector<Asset> assets;
  std::vector<ImportOptions> imports;
  std::vector<std::string> links;  // a gallery's: where each page entry links to
  try {
    assets.resize(kBatchMostAhead);
    if (import) imports.resize(kBatchMostAhead);
    if (gallery) links.resize(kBatchMostAhead);
  } catch (const std::bad_alloc&) {
    PrintError("not enough memory to begin");
    return kSomeFailed;
  }
  const auto assetOf = [&](std::size_t i) -> Asset& { return assets[i % kBatchMostAhead]; };
  // The walk runs a little ahead of the batch: a tree of up to a thousand
  // assets is walked through before its first line, and its progress line
  // has the total from the start.
  struct Ahead {
    Asset asset;
    bool last = false;
  };
  std::deque<Ahead> ahead;
  bool walkEnded = false;
  std::string listPath;
  const auto walkOn = [&](Ahead& next) {
    while (!walk.Next(next.asset, next.last)) {
      if (!listed || !list.Next(listPath)) return false;
      if (!walk.Add(listPath)) walk.AddFile(listPath);
    }
    return true;
  };
  BatchWork work;
  work.take = [&](std::size_t i) {
    while (!walkEnded && ahead.size() < kWalkAhead) {
      Ahead next;
      if (!walkOn(next)) {
        walkEnded = true;
        walked = i + ahead.size();
        break;
      }
      ahead.push_back(std::move(next));
    }
    if (ahead.empty()) return Taken::kNoMore;
    assetOf(i) = std::move(ahead.front().asset);
    if (gallery) links[i % kBatchMostAhead].clear();
    const bool last = ahead.front().last;
    ahead.pop_front();
    return last ? Taken::kLastOfItsOutputFolder : Taken::kInput;
  };
  work.mayWrite = options.command != Command::kInfo;
  // A thumbnail's name is made from its asset's whole path: only that asset
  // writes it.
  work.claims = options.command != Command::kGallery;
  // Each job holds one of the jobs' cores while it runs; a large PNG or
  // import borrows the ones left idle (core/core_share.h).
  work.shareCores = true;
  const ExportOptions exportOptions{options.format, options.ddsHeader};
  work.run = [&](std::size_t, const ExportJob& job) { return ExportAsset(job, exportOptions); };
  if (gallery) {
    work.run = [&](std::size_t i, const ExportJob& job) {
      return gallery->Run(assetOf(i), job, links[i % kBatchMostAhead]);
    };
  }
  const std::string imagesRoot = options.images.empty() ? std::string() : WithoutTrailingSeparators(options.images);
  work.plan = [&](std::size_t i, ExportJob& job) {
    Asset asset = assetOf(i);
    job.refused = asset.error;
    job.refusedSystem = asset.system;
    if (job.refused == Error::kNone) {
      if (options.relative) {
        const std::string kept = KeptFolders(asset.path);
        job.outputFolder = kept.empty() ? outputRoot : platform::JoinPath(outputRoot, kept);
      } else {
        job.outputFolder = OutputFolderOf(asset, outputRoot);
      }
      job.outputs = PossibleOutputs(asset.path, job.outputFolder, options.format);
      if (gallery) gallery->Plan(asset, job);
    }
    job.input = std::move(asset.path);
    job.writes = options.command != Command::kInfo;
    job.update = options.update;
    job.dryRun = options.dryRun;
    job.folders = &folders;
    if (import) PlanImport(assetOf(i), imagesRoot, options, job, imports[i % kBatchMostAhead]);
  };
  int reportError = 0;  // errno of the report's first failed write
  const auto statusOf = [&](const ExportReport& report) {
    return import ? ImportStatusOf(report, options) : StatusOf(report, options);
  };
  const auto otherOf = [&](const ExportReport& report) {
    return report.error == Error::kOutputTaken ? report.otherInput : std::string();
  };
  // The line of an input's result, or "" when -q shows none.
  const auto lineOf = [&](const std::string& input, const ExportReport& report, Status status) {
    // A gallery's thumbnails are counted in the summary, not listed, unless asked.
    const bool listed = !options.quiet && (options.command != Command::kGallery || options.json || options.verbose);
    if (!listed && status != Status::kFailed) return std::string();
    const std::string other = otherOf(report);
    std::string line = import         ? ImportLine(input, report, status, options, other)
                       : options.json ? JsonLine(input, report, status, options, other)
                                      : HumanLine(input, report, status, other);
    if (colour && status == Status::kFailed && line.starts_with("failed")) {
      line.replace(0, 6, AsFailure("failed", true));
    }
    return line;
  };
  if (import) {
    work.run = [&](std::size_t i, const ExportJob& job) {
      return ImportAsset(job, imports[i % kBatchMostAhead],
                         [&](const ExportReport& report) { return lineOf(job.input, report, statusOf(report)); });
    };
  }
  work.text = [&](std::size_t, const ExportJob& job, const ExportReport& report) {
    return lineOf(job.input, report, statusOf(report));
  };
  work.print = [&](std::size_t i, const ExportJob* job, const ExportReport* found, const std::string* text) {
    // Too little memory to keep the job or its report: what is known is that
    // much, and the walk still names the asset.
    const std::string shown = job != nullptr ? std::string() : assetOf(i).path;
    const std::string& input = job != nullptr ? job->input : shown;
    ExportReport fallback;
    if (found == nullptr) fallback.error = Error::kNoMemory;
    const ExportReport& report = found != nullptr ? *found : fallback;
    const Status status = statusOf(report);
    if (gallery) gallery->Add(i, assetOf(i), report, ReasonOf(report, otherOf(report)), links[i % kBatchMostAhead]);
    // The line is made and written before anything is counted: short of
    // memory for it, the batch calls this again.
    const std::string made = text != nullptr ? std::string() : lineOf(input, report, status);
    const std::string& line = text != nullptr ? *text : made;
    if (!line.empty()) {
      progress.BeforeOutputLine();
      // An import's lines go out whole, each as it comes, so that an
      // interrupt can add those of the assets already replaced.
      if (!(import ? platform::WriteAnnouncedLine(line, report.import.announced) : platform::PutOutputLine(line))) {
        reportError = errno;
        return false;
      }
    }
    totals.Count(status);
    if (status == Status::kExported || status == Status::kImported) totals.bytes += report.written;
    try {
      progress.SetTotal(walked);
      progress.Update(totals.assets, totals.bytes);
    } catch (...) {
      // A redraw can wait for the next report.
    }
    return true;
  };
  work.flush = [&] {
    if (platform::FlushOutput()) return true;
    if (reportError == 0) reportError = errno;
    return false;
  };
  const BatchOutcome outcome = RunBatch(work, jobs);
  totals.unprinted = outcome.unprinted;
  totals.failed += outcome.unprinted;
  totals.assets += outcome.unprinted;
  progress.Finish();
  if (outcome.taken == 0 && !outcome.cutShort && !list.failed()) {
    const std::string& unwalked = walk.folderWithSubfolders();
    PrintError(unwalked.empty() ? std::string("no asset found")
                                : "no asset found (" + unwalked + " has subfolders: -r walks them too)");
    return kUsage;
  }
  // The walk could not go on: what was done is reported, and the run fails.
  bool walkFailed = false;
  if (outcome.cutShort) {
    PrintError("memory ran short for the walk: the assets after the last one reported were not taken");
    walkFailed = true;
  } else if (list.failed()) {
    PrintError(options.filesFrom + ": " + list.why() + ": the paths after the last one reported were not taken");
    walkFailed = true;
  }

  bool pageFailed = false;
  if (gallery && !outcome.ended && !walkFailed) {
    std::string why;
    if (!gallery->Finish(why)) {
      PrintError(gallery->PagePath() + ": the page could not be written: " + why);
      pageFailed = true;
    } else {
      // Said also with -q: where to open what the run made.
      pagePath = gallery->PagePath();
      if (!options.json && !platform::WriteOutputLine(PageLine(pagePath, gallery->size()))) reportError = errno;
    }
  }
  // Thumbnails of assets no longer on the page go, once the page is there.
  if (std::string why; gallery && !outcome.ended && !pageFailed && !gallery->SweepThumbnails(why)) {
    PrintError(why);
    pageFailed = true;
  }
  totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!outcome.ended && !platform::WriteOutputLine(summaryLine())) {
    reportError = errno;
  }
  if (outcome.ended || reportError != 0) {
    // A pipeline must not take a cut report for a whole one.
    PrintError(std::string("the report could not be written to standard output: ") + std::strerror(reportError) +
               "; it is incomplete");
    return kSomeFailed;
  }
  return totals.failed > 0 || pageFailed || walkFailed ? kSomeFailed : kAllDone;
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
