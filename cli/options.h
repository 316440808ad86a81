// quarv's command line: the commands (commands.h), the options they share,
// and what a mistake in them says.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quarv::cli {

class Command;

// The progress line: on a terminal unless -q (kAuto), or as asked.
enum class ProgressMode { kAuto, kOn, kOff };

// The options every command has, and the command named with its own.
struct Options {
  // Out of line, where a Command is whole.
  Options();
  ~Options();

  std::unique_ptr<Command> command;  // the one to run, holding its own options
  std::vector<std::string> paths;
  bool recursive = false;
  std::string output;     // -o: empty for beside each asset
  unsigned jobs = 0;      // 0: QUARV_JOBS or the processors available
  std::string filesFrom;  // empty: none; "-": standard input
  bool nulSeparated = false;
  bool quiet = false;
  bool json = false;
  ProgressMode progress = ProgressMode::kAuto;
};

enum class ParseStatus {
  kRun,         // `options` holds what to do
  kAnswered,    // --help or --version: `text` is for standard output, exit 0
  kUsageError,  // `text` says what is wrong, for standard error, exit 2
};

// `args` as the process received them, the program's name first.
ParseStatus ParseOptions(const std::vector<std::string>& args, Options& options, std::string& text);

}  // namespace quarv::cli
