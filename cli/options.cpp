#include "cli/options.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/commands.h"
#include "platform/listing.h"
#include "platform/pending_file.h"
#include "platform/terminal.h"

#ifndef QUARV_VERSION
#define QUARV_VERSION "unknown"
#endif

namespace quarv::cli {

Options::Options() = default;
Options::~Options() = default;

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// -j's one rule, for its help and its error alike: any positive integer is
// taken, and the platform's number of pending files bounds what runs.
std::string JobsRule() {
  return "a positive integer; at most " + std::to_string(platform::MaxPendingFiles()) + " are used";
}

// -j's value: digits only and not zero, as QUARV_JOBS is read; a larger
// number than can run stops growing at what can.
bool ParseJobs(const std::string& text, unsigned& jobs) {
  if (text.empty()) return false;
  const unsigned most = platform::MaxPendingFiles();
  unsigned parsed = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = std::min(parsed * 10 + static_cast<unsigned>(c - '0'), most);
  }
  jobs = parsed;
  return parsed > 0;
}

// The words of the shared options whose values are checked once CLI11 is
// done.
struct Words {
  std::string jobs;
  bool progress = false;
  bool noProgress = false;
};

// The words a command line may start with that are no command's name.
constexpr const char* kHelpCommand = "help";

// The program's own help: its commands, then how a command line without one
// reads.
std::string ProgramFooter() {
  return "  help [COMMAND]  This help, or a command's options (also: quarv COMMAND --help)\n"
         "\n"
         "A command line that starts with no command means export: quarv -r -o out tex,\n"
         "or the files dropped on quarv.exe.\n"
         "\n"
         "Examples:\n"
         "  quarv -r -o out tex                  every asset under tex into out/\n"
         "  quarv info -r --json tex             JSON Lines about each asset, nothing written\n"
         "  quarv help export                    export's options, examples and exit statuses\n"
         "\n"
         "Exit status: 0 all done, 1 some asset failed, 2 a usage error or nothing to read (see a command's help).";
}

// Damerau's distance between two words (an adjacent swap counts one): how a
// mistyped command is told from a path that is not there.
std::size_t TypingDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The name `word` was probably meant to be, or "": one it starts
// (`leastPrefix` letters at least), or one a slip or two away (one for short
// words).
std::string Nearest(const std::string& word, const std::vector<std::string>& names, std::size_t leastPrefix) {
  std::string best;
  std::size_t bestDistance = word.size() < 5 ? 2 : 3;
  for (const std::string& candidate : names) {
    if (word.size() >= leastPrefix && candidate.starts_with(word)) return candidate;
    const std::size_t distance = TypingDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

// The long option of `command` that `word` (--something it does not know)
// was probably meant to be, or "".
std::string MeantOption(const CLI::App& command, const std::string& word) {
  if (!word.starts_with("--")) return "";
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    // An option without a group is hidden, and so is never suggested.
    if (option->get_group().empty()) continue;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  const std::string bare = word.substr(0, word.find('='));
  return Nearest(bare, names, 5);
}

// The options every command has that come before its own: what to walk,
// and -o in the command's words.
void AddInputOptions(CLI::App& command, Options& options, const CommandHelp& help) {
  command.add_option("PATH", options.paths, "Asset files (any name) and folders (their *.quarv entries)")
      ->type_name("")
      ->group(kInputGroup);
  command.add_flag("-r,--recursive", options.recursive, "Walk subfolders too (links to folders are not followed)")
      ->group(kInputGroup);
  command.add_option("--files-from", options.filesFrom, "Read more PATHs from FILE, one a line ('-': standard input)")
      ->type_name("FILE")
      ->group(kInputGroup);
  command.add_flag("-0,--null", options.nulSeparated, "The --files-from list is NUL-separated (find -print0)")
      ->group(kInputGroup);
  command.add_option("-o,--output", options.output, help.output)->type_name("DIR")->group(help.outputGroup);
}

// The options every command has that come after its own: how it runs and
// what it says.
void AddRunOptions(CLI::App& command, Options& options, Words& words) {
  command
      .add_option("-j,--jobs", words.jobs,
                  "Assets at once: " + JobsRule() + " (default: QUARV_JOBS, else one per processor)")
      ->type_name("N")
      ->group(kRunGroup);
  command.add_flag("-q,--quiet", options.quiet, "Failures and the summary only, and no progress line")
      ->group(kReportGroup);
  command.add_flag("--json", options.json, "JSON Lines on standard output: an object per asset, then a summary")
      ->group(kReportGroup);
  command.add_flag("--progress", words.progress, "Draw the progress line on standard error, a terminal or not")
      ->group(kReportGroup);
  command.add_flag("--no-progress", words.noProgress, "Never draw the progress line")->group(kReportGroup);
  // A console window closes with the program only on Windows; elsewhere the
  // option is taken and does nothing, so that one script serves both.
  command.add_flag("--no-pause")
      ->description("Never wait for Enter before the console window closes")
      ->group(kWindows ? kReportGroup : std::string());
}

// A word CLI11 takes as a path, as it would a negative number: "-5..."
// where -5 is no option.
bool IsNumberLike(const CLI::App& command, const std::string& word) {
  return word[1] >= '0' && word[1] <= '9' && command.get_option_no_throw(std::string{'-', word[1]}) == nullptr;
}

// How many of the next words option `name` of `command` takes whatever they
// look like, as CLI11 gathers them.
int ValuesOf(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = command.get_option_no_throw(name);
  return option == nullptr ? 0 : std::max(0, std::min(option->get_type_size_min(), option->get_items_expected_min()));
}

// Whether `words[0..end)` are all options of `command` with their values,
// so that words[end] stands before the first PATH.
bool OptionsOnlyUpTo(const CLI::App& command, const std::vector<std::string>& words, std::size_t end) {
  std::size_t i = 0;
  while (i < end) {
    const std::string& word = words[i];
    if (word == "--" || word.size() < 2 || word[0] != '-') return false;
    int values = 0;
    if (word.starts_with("--")) {
      if (word.find('=') == std::string::npos) values = ValuesOf(command, word);
    } else {
      for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const std::string name{'-', word[letter]};
        if (command.get_option_no_throw(name) == nullptr) return false;
        if (ValuesOf(command, name) > 0) {
          if (letter + 1 == word.size()) values = ValuesOf(command, name);
          break;
        }
      }
    }
    i += 1 + static_cast<std::size_t>(values);
  }
  return i == end;
}

// Where a command's name stands after options and before the first PATH, as
// in `quarv -r -o out export tex`, and names no file or folder (a line that
// works today keeps its meaning): its index in `words`, else 0.
std::size_t LateCommand(const std::vector<CLI::App*>& subcommands, const std::vector<std::string>& words) {
  std::size_t k = 0;
  while (k < words.size()) {
    for (const CLI::App* sub : subcommands) {
      if (k == 0 || sub->get_name() != words[k]) continue;
      platform::EntryKind kind = platform::EntryKind::kOther;
      if (OptionsOnlyUpTo(*sub, words, k) && !platform::PathKind(words[k], kind)) return k;
    }
    const std::string& word = words[k];
    if (word == "--" || word.size() < 2 || word[0] != '-') return 0;  // the first PATH, or the end of the options
    // Past the option and the most values any command's option of that
    // name takes; the command found is checked exactly above.
    int values = 0;
    if (word.starts_with("--") && word.find('=') == std::string::npos) {
      for (const CLI::App* sub : subcommands) values = std::max(values, ValuesOf(*sub, word));
    } else if (!word.starts_with("--")) {
      for (const CLI::App* sub : subcommands) values = std::max(values, ValuesOf(*sub, std::string{'-', word.back()}));
    }
    k += 1 + static_cast<std::size_t>(values);
  }
  return 0;
}

// `text` (help) with every line longer than `width` broken at spaces, its
// rest indented to where the line's description starts (after a run of two
// spaces), so that an option's words stay in their column.
std::string WrapHelp(const std::string& text, std::size_t width) {
  std::string wrapped;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t lead = line.find_first_not_of(' ');
    std::size_t column = lead == std::string::npos ? 0 : lead;
    if (const std::size_t gap = line.find("  ", column); gap != std::string::npos) {
      const std::size_t words = line.find_first_not_of(' ', gap);
      if (words != std::string::npos && words < width / 2) column = words;
    }
    while (line.size() > width) {
      const std::size_t cut = line.rfind(' ', width);
      if (cut == std::string::npos || cut <= column) break;
      wrapped.append(line, 0, cut);
      wrapped += '\n';
      const std::size_t rest = line.find_first_not_of(' ', cut);
      line = std::string(column, ' ') + (rest == std::string::npos ? std::string() : line.substr(rest));
    }
    wrapped += line;
    if (end < text.size()) wrapped += '\n';
    start = end + 1;
  }
  return wrapped;
}

// The width help is wrapped to: the terminal's, or 80 columns for a file or
// a pipe.
std::size_t HelpWidth() {
  const unsigned columns = platform::OutputColumns();
  return columns >= 40 ? columns : 80;
}

// Takes what follows the first `--` of `words` (the words after the
// command's name) out into `paths`: CLI11 would end the options there only
// while a PATH is still missing, and hand every later word back to the
// program's own options. A `--` that is an option's value (`-o --`) ends
// nothing. On the way, refuses a cluster of short options holding a letter
// that is no option of `command`, which CLI11 would split into an option and
// a mangled name ("-r.quarv" as -r and "-.quarv"), and makes `--name=` the
// empty value it says, which CLI11 would take from the next word instead.
bool SplitOffPaths(const CLI::App& command, std::vector<std::string>& words, std::vector<std::string>& paths,
                   std::string& text) {
  auto valuesOf = [&](const std::string& name) { return ValuesOf(command, name); };
  std::vector<std::string> kept;
  kept.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      paths.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    int values = 0;
    if (word.size() > 2 && word.starts_with("--")) {
      const std::size_t equals = word.find('=');
      const std::string name = word.substr(0, equals);
      values = valuesOf(name);
      if (equals != std::string::npos) {
        if (values > 0 && equals + 1 == word.size()) {
          kept.push_back(name);
          kept.emplace_back();
          continue;
        }
        values = 0;
      }
    } else if (word.size() > 1 && word[0] == '-' && std::string_view("-! \n").find(word[1]) == std::string_view::npos &&
               !IsNumberLike(command, word)) {
      // A cluster: flags, then at most one option whose value is the rest
      // of the word, or else the next word.
      for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const std::string name{'-', word[letter]};
        if (command.get_option_no_throw(name) == nullptr) {
          if (word.size() == 2) break;  // one unknown option: CLI11 says so
          text = word + ": no such option " + name + " (a path that starts with - goes after --)";
          return false;
        }
        values = valuesOf(name);
        if (values > 0) {
          if (letter + 1 < word.size()) values = 0;
          break;
        }
      }
    }
    kept.push_back(word);
    for (; values > 0 && i + 1 < words.size(); --values) kept.push_back(words[++i]);
  }
  words.swap(kept);
  return true;
}

// The command line as CLI11 reads it: a sub-app for every command of the
// registry, each with the shared options bound to `options` and its own
// bound to the command.
class CommandLine {
 public:
  explicit CommandLine(Options& options);
  ParseStatus Parse(const std::vector<std::string>& args, std::string& text);

 private:
  // The command named `name`, as its index in commands_, or -1.
  int Find(const std::string& name) const;
  std::string Names() const;
  bool IsCommand(const std::string& name) const { return Find(name) >= 0; }
  std::string MeantCommand(const std::string& word) const;
  bool Rewrite(std::vector<std::string>& rest, std::string& text) const;
  ParseStatus Read(std::vector<std::string>& words, std::string& text);
  std::string HelpOf(const CLI::App* asked) const;
  std::string UnknownOption(const CLI::App* in, const CLI::ExtrasError& error) const;
  CLI::App* Parsed() const;
  bool CheckShared(const CLI::App& command, std::string& text);
  bool CheckTogether(const Command& command, std::string& text);

  Options& options_;
  CLI::App app_{
      "Exports the textures of .quarv assets as DDS or PNG images, whole trees at a time, and puts edited ones back.",
      "quarv"};
  std::vector<std::unique_ptr<Command>> commands_;
  std::vector<CLI::App*> subcommands_;  // commands_[k]'s in subcommands_[k]
  Words words_;
};

CommandLine::CommandLine(Options& options) : options_(options), commands_(MakeCommands()) {
  app_.set_version_flag("-v,--version", std::string("quarv ") + QUARV_VERSION);
  app_.require_subcommand(0, 1);
  app_.footer(ProgramFooter());
  // Descriptions start close to the options, so that lines stay short; the
  // commands' help shares the formatter.
  app_.get_formatter()->column_width(22);
  for (const std::unique_ptr<Command>& command : commands_) {
    CLI::App* sub = app_.add_subcommand(command->name(), command->summary());
    AddInputOptions(*sub, options_, command->help());
    command->AddOptions(*sub);
    AddRunOptions(*sub, options_, words_);
    sub->footer(command->footer());
    // -v stays the program's: a command's --version says the same.
    sub->set_version_flag("--version", std::string("quarv ") + QUARV_VERSION);
    subcommands_.push_back(sub);
  }
}

int CommandLine::Find(const std::string& name) const {
  for (std::size_t k = 0; k < commands_.size(); ++k) {
    if (name == commands_[k]->name()) return static_cast<int>(k);
  }
  return -1;
}

std::string CommandLine::Names() const {
  std::string names;
  for (const std::unique_ptr<Command>& command : commands_) {
    names += std::string(names.empty() ? "" : ", ") + command->name();
  }
  return names;
}

// The command `word` was probably meant to be, or "".
std::string CommandLine::MeantCommand(const std::string& word) const {
  std::vector<std::string> names;
  for (const std::unique_ptr<Command>& command : commands_) names.emplace_back(command->name());
  names.emplace_back(kHelpCommand);
  return Nearest(word, names, 2);
}

// `rest` (the words after the program's name) made to start with the
// command it names: `help` as the help options' words, a command named
// after options as the first word, and none named as the first command of
// the registry. False, with `text`, when the words cannot mean a command.
bool CommandLine::Rewrite(std::vector<std::string>& rest, std::string& text) const {
  if (rest[0] == kHelpCommand) {
    if (rest.size() > 2 || (rest.size() == 2 && !IsCommand(rest[1]))) {
      text = "help: no command " + (rest.size() == 2 ? "\"" + rest[1] + "\"" : std::string("list")) +
             " (the commands: " + Names() + ")";
      return false;
    }
    rest.erase(rest.begin());
    rest.push_back("--help");
  }
  // A command line that does not start with a command means export: files
  // dropped on the program, paths, or options and then paths. Only the
  // program's own options (--help, --version) stand before a command.
  if (!IsCommand(rest[0])) {
    if (const std::size_t late = LateCommand(subcommands_, rest); late > 0) {
      std::rotate(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(late),
                  rest.begin() + static_cast<std::ptrdiff_t>(late) + 1);
    }
  }
  if (IsCommand(rest[0])) return true;
  const std::string& first = rest[0];
  const bool programOption =
      first.starts_with("-") && first != "--" && app_.get_option_no_throw(first.substr(0, first.find('='))) != nullptr;
  if (programOption) return true;
  // A word that names nothing and reads like a mistyped command is one.
  platform::EntryKind kind = platform::EntryKind::kOther;
  const std::string meant = first.starts_with("-") ? std::string() : MeantCommand(first);
  if (!meant.empty() && !platform::PathKind(first, kind)) {
    text = first + ": no such command, file or folder; did you mean " + meant + "?";
    return false;
  }
  rest.insert(rest.begin(), commands_.front()->name());
  return true;
}

CLI::App* CommandLine::Parsed() const {
  for (CLI::App* sub : subcommands_) {
    if (sub->parsed()) return sub;
  }
  return nullptr;
}

// The help of the command named, or of the program.
std::string CommandLine::HelpOf(const CLI::App* asked) const {
  if (asked == nullptr) asked = &app_;
  std::string text = asked->help();
  // A command's help names the program too, as the user types it.
  if (const std::size_t usage = text.find("Usage: "); asked != &app_ && usage != std::string::npos) {
    text.insert(usage + 7, "quarv ");
  }
  // CLI11 puts two blank lines before each group of options; one reads better.
  for (std::size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
    text.erase(at, 1);
  }
  return WrapHelp(text, HelpWidth());
}

// Every word a command does not know is an option (its PATHs take any
// other): named, with where the options are listed.
std::string CommandLine::UnknownOption(const CLI::App* in, const CLI::ExtrasError& error) const {
  const std::vector<std::string> extras = in != nullptr ? in->remaining() : app_.remaining();
  if (extras.empty()) return error.what();
  const std::string where = in != nullptr ? "quarv " + in->get_name() : std::string("quarv");
  const std::string meant = MeantOption(in != nullptr ? *in : app_, extras.front());
  return extras.front() + ": no such option of " + where + (meant.empty() ? "" : "; did you mean " + meant + "?") +
         " (" + (in != nullptr ? "quarv help " + in->get_name() : std::string("quarv help")) + " lists them)";
}

// CLI11 over `words` (CLI11 takes them last first); kRun once a command was
// parsed.
ParseStatus CommandLine::Read(std::vector<std::string>& words, std::string& text) {
  std::reverse(words.begin(), words.end());
  try {
    app_.parse(words);
  } catch (const CLI::CallForHelp&) {
    text = HelpOf(Parsed());
    return ParseStatus::kAnswered;
  } catch (const CLI::CallForAllHelp&) {
    text = WrapHelp(app_.help("", CLI::AppFormatMode::All), HelpWidth());
    return ParseStatus::kAnswered;
  } catch (const CLI::CallForVersion&) {
    text = std::string("quarv ") + QUARV_VERSION + "\n";
    return ParseStatus::kAnswered;
  } catch (const CLI::ExtrasError& error) {
    text = UnknownOption(Parsed(), error);
    return ParseStatus::kUsageError;
  } catch (const CLI::ParseError& error) {
    text = error.what();
    return ParseStatus::kUsageError;
  }
  if (Parsed() != nullptr) return ParseStatus::kRun;
  text = "no command and no PATH: quarv export PATH... exports (quarv help lists the commands)";
  return ParseStatus::kUsageError;
}

// The values of the options every command has.
bool CommandLine::CheckShared(const CLI::App& command, std::string& text) {
  // No name the engine is handed may hold a NUL: the system would see it end
  // there. POSIX cannot pass one in argv; a converted Windows command line
  // is checked all the same.
  auto holdsNul = [](const std::string& word) { return word.find('\0') != std::string::npos; };
  if (std::any_of(options_.paths.begin(), options_.paths.end(), holdsNul) || holdsNul(options_.output) ||
      holdsNul(options_.filesFrom)) {
    text = "an argument holds a NUL byte";
    return false;
  }
  if (command.count("--output") > 0 && options_.output.empty()) {
    text = "-o/--output: an empty DIR names no folder";
    return false;
  }
  if (command.count("--files-from") > 0 && options_.filesFrom.empty()) {
    text = "--files-from: an empty FILE names no list (- reads standard input)";
    return false;
  }
  if (command.count("--jobs") > 0 && !ParseJobs(words_.jobs, options_.jobs)) {
    text = "--jobs \"" + words_.jobs + "\": N must be " + JobsRule();
    return false;
  }
  return true;
}

// What the options need of each other, and something to walk.
bool CommandLine::CheckTogether(const Command& command, std::string& text) {
  if (words_.progress && words_.noProgress) {
    text = "--progress and --no-progress: give one of them";
    return false;
  }
  if (words_.progress) options_.progress = ProgressMode::kOn;
  if (words_.noProgress) options_.progress = ProgressMode::kOff;
  if (!command.CheckTogether(options_, text)) return false;
  if (options_.nulSeparated && options_.filesFrom.empty()) {
    text = "-0/--null needs --files-from";
    return false;
  }
  if (options_.paths.empty() && options_.filesFrom.empty()) {
    text = "no PATH given (and no --files-from)";
    return false;
  }
  return true;
}

ParseStatus CommandLine::Parse(const std::vector<std::string>& args, std::string& text) {
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (rest.empty()) {
    text = "no command and no PATH: quarv export PATH... exports (quarv help lists the commands)";
    return ParseStatus::kUsageError;
  }
  if (!Rewrite(rest, text)) return ParseStatus::kUsageError;
  // The options of the command named first; before one, the program's own.
  const int named = Find(rest[0]);
  const CLI::App& scope = named >= 0 ? *subcommands_[static_cast<std::size_t>(named)] : app_;
  std::vector<std::string> paths;
  std::vector<std::string> words(rest.begin() + (named >= 0 ? 1 : 0), rest.end());
  if (!SplitOffPaths(scope, words, paths, text)) return ParseStatus::kUsageError;
  if (named >= 0) words.insert(words.begin(), rest[0]);
  if (const ParseStatus read = Read(words, text); read != ParseStatus::kRun) return read;
  const CLI::App& sub = *Parsed();
  Command& command = *commands_[static_cast<std::size_t>(Find(sub.get_name()))];
  if (!command.CheckFirst(sub, options_, text)) return ParseStatus::kUsageError;
  options_.paths.insert(options_.paths.end(), paths.begin(), paths.end());
  if (!CheckShared(sub, text) || !command.Check(sub, options_, text) || !CheckTogether(command, text)) {
    return ParseStatus::kUsageError;
  }
  options_.command = std::move(commands_[static_cast<std::size_t>(Find(sub.get_name()))]);
  return ParseStatus::kRun;
}

}  // namespace

ParseStatus ParseOptions(const std::vector<std::string>& args, Options& options, std::string& text) {
  // CLI11 reports by throwing, also while the options are being declared
  // (and std::bad_alloc anywhere): all of it ends here as a result.
  try {
    return CommandLine(options).Parse(args, text);
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
    text = "the command line could not be read";
  }
  return ParseStatus::kUsageError;
}

}  // namespace quarv::cli
