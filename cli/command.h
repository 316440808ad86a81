// One command of quarv, whole: its name and help, its options and their
// checks, how it plans and runs an asset's job, what it says of each report
// and of the run, and what it does before the batch and after it. The parser
// (options.cpp) and the run (run_quarv.cpp) know a command only through this
// and the registry (commands.h); each command lives in its own file,
// command_NAME.cpp (CONTRIBUTING.md: adding a command).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cli/options.h"
#include "cli/reporting.h"
#include "cli/walk.h"
#include "extract/export.h"

namespace CLI {
class App;
}  // namespace CLI

namespace quarv::cli {

// The groups the help lists options in, in this order.
inline constexpr const char* kInputGroup = "Input";
inline constexpr const char* kOutputGroup = "Output";
inline constexpr const char* kRunGroup = "Run";
inline constexpr const char* kReportGroup = "Report";

// How the batch ended, as a command's last hook sees it.
struct BatchEnd {
  bool reportEnded = false;  // standard output took no more of the report: nothing more is said
  bool walkFailed = false;   // the walk was cut short: assets were left untaken
};

// Where a hook says what it has to: an error on standard error (as
// "quarv: ..."), and a line of the report on standard output, which when it
// cannot be written makes the report incomplete as the batch's lines do.
struct Say {
  std::function<void(const std::string& message)> error;
  std::function<void(const std::string& line)> line;
};

// The line the run prints of a report, made as it will print it (or "" when
// none is printed).
using LineOfReport = std::function<std::string(const ExportReport& report)>;

// What a command's help says of it.
struct CommandHelp {
  const char* name;
  const char* summary;                     // its line in the program's help
  const char* output;                      // what -o does for it
  const char* examples;                    // the lines under "Examples:" in its own help, each one ended
  const char* exits;                       // the lines under "Exit status:", the last one not ended
  const char* outputGroup = kOutputGroup;  // where its help lists -o and its other output options
};

class Command {
 public:
  explicit Command(const CommandHelp& help) : help_(help) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const char* name() const { return help_.name; }
  const char* summary() const { return help_.summary; }
  const CommandHelp& help() const { return help_; }
  // What its help has under its options: examples and exit statuses.
  std::string footer() const;

  // Its options, declared on its own sub-app into its own struct, between
  // the input options and -o that every command has and the run and report
  // ones (the help lists them in that order). May throw, as CLI11 does.
  virtual void AddOptions(CLI::App& app) = 0;
  // What the command cannot run without, checked before the shared options
  // are: false with `text`, a usage error.
  virtual bool CheckFirst(const CLI::App& /*app*/, const Options& /*shared*/, std::string& /*text*/) { return true; }
  // Its options' values, checked after the shared options' values.
  virtual bool Check(const CLI::App& /*app*/, const Options& /*shared*/, std::string& /*text*/) { return true; }
  // What its options need of the others (-R of -o), checked among the
  // shared options' own such needs.
  virtual bool CheckTogether(const Options& /*shared*/, std::string& /*text*/) const { return true; }

  // Before anything is walked: false with `why`, a usage error.
  virtual bool Prepare(const Options& /*shared*/, std::string& /*why*/) { return true; }
  // Once there are assets to walk, before the first is taken: false with
  // `why` refuses the run, which then fails. `outputRoot`: -o's DIR without
  // trailing separators, "" for none.
  virtual bool Begin(const Options& /*shared*/, const std::string& /*outputRoot*/, std::string& /*why*/) {
    return true;
  }
  // Whether its jobs may write; the batch keeps in order and claims only
  // what may be written.
  virtual bool Writes() const { return true; }
  // Whether outputs that meet in one output folder may come from assets of
  // different folders, and so are claimed across folders.
  virtual bool ClaimsOutputs() const { return true; }
  // Makes the job of `asset` (its failure already in job.refused) what the
  // command does with it. Runs on several threads at once; may throw
  // std::bad_alloc.
  virtual void Plan(const Asset& asset, const std::string& outputRoot, ExportJob& job) const = 0;
  // Runs input i's job on a worker: the engine's call, with the command's
  // own part of the job made from `asset` (as the walk found it, kept until
  // the input is printed). `lineOf` makes the line the run will print of a
  // report.
  virtual ExportReport RunJob(std::size_t i, const Asset& asset, const ExportJob& job,
                              const LineOfReport& lineOf) const = 0;

  virtual Verdict StatusOf(const ExportReport& report) const = 0;
  // Whether each asset has its line (without -q); a failure always has one.
  virtual bool ListsEachAsset(const Options& /*shared*/) const { return true; }
  // The asset's line, in words or (`json`) its JSON object. Runs on several
  // threads at once; throws std::bad_alloc when memory is short.
  virtual std::string Line(const std::string& input, const ExportReport& report, const Verdict& verdict,
                           bool json) const = 0;
  // Takes input i's result in the printer, before its line is written. One
  // that throws std::bad_alloc must have changed nothing: it is called again.
  virtual void Record(std::size_t /*i*/, const Asset& /*asset*/, const ExportReport& /*report*/) {}
  // Writes the line of a report to standard output; false when it could not.
  virtual bool WriteLine(const std::string& line, const ExportReport& report) const;
  // Counts a printed report in the command's own totals.
  virtual void Count(const Verdict& verdict) = 0;

  // After the batch, before the summary: false when the run fails for it.
  virtual bool Finish(const BatchEnd& /*end*/, const Options& /*shared*/, const Say& /*say*/) { return true; }
  // The summary line, in words or (`json`) as JSON.
  virtual std::string Summary(const Totals& totals, bool json) const = 0;

 private:
  CommandHelp help_;
};

// -n: every check, nothing written.
void AddDryRunOption(CLI::App& app, bool& dryRun);

// --images DIR: where the export put its images.
struct ImagesOption {
  std::string dir;  // "" for beside each asset

  void Add(CLI::App& app, const std::string& description);
  // An empty DIR, or one that holds a NUL, names no folder.
  bool Check(const CLI::App& app, std::string& text) const;
  // The folder the images are under, without trailing separators, or "".
  std::string Root() const;
};

}  // namespace quarv::cli
