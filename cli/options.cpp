#include "cli/options.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "platform/listing.h"
#include "platform/pending_file.h"
#include "platform/terminal.h"

#ifndef QUARV_VERSION
#define QUARV_VERSION "unknown"
#endif

namespace quarv::cli {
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

// gallery --size: digits only, 1 to kMostSide (a page of thumbnails larger
// than a screen shows nothing at a glance).
constexpr std::uint32_t kMostSide = 4096;
bool ParseSide(const std::string& text, std::uint32_t& side) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t parsed = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<std::uint32_t>(c - '0');
  }
  side = parsed;
  return parsed >= 1 && parsed <= kMostSide;
}

// The words of the options whose values are checked once CLI11 is done.
struct Words {
  std::string jobs;
  std::string format;
  std::string ddsHeader;
  std::string size;  // gallery --size
  bool progress = false;
  bool noProgress = false;
};

// The commands, in the order the help lists them. A command is one row
// here (its name for the command line, the help and the suggestions of a
// mistyped one), then its options in Parse.
struct CommandRow {
  const char* name;
  Command command;
  const char* summary;
  const char* footer;  // examples and exit statuses, under its options
};

constexpr CommandRow kCommands[] = {
    {"export", Command::kExport, "Export each asset's texture",
     "Examples:\n"
     "  quarv export -r -o out tex           every asset under tex into out/, its folders kept\n"
     "  quarv export -r -u -q -o out tex     only what changed; failures and the summary only\n"
     "  find tex -name '*.quarv' -newer stamp -print0 |\n"
     "    quarv export --files-from - -0 -R -o out     a list; each entry's folders kept under out/\n"
     "\n"
     "Exit status:\n"
     "  0  every asset exported, skipped or (-n) would be exported; an empty list too\n"
     "  1  at least one asset failed (each failure has its line and its reason)\n"
     "  2  a usage error, a PATH that is not there, an unreadable list, or no asset in the PATHs"},
    {"info", Command::kInfo, "Where each asset's texture lies and the output it would get; reads no texture data",
     "Examples:\n"
     "  quarv info -r tex                    each texture's tag, size, offsets and output name\n"
     "  quarv info -r --json tex | jq -r 'select(.status == \"failed\") | \"\\(.input): \\(.problem)\"'\n"
     "\n"
     "Exit status:\n"
     "  0  every asset found; an empty list too\n"
     "  1  at least one file could not be read as an asset (each has its line and its reason)\n"
     "  2  a usage error, a PATH that is not there, an unreadable list, or no asset in the PATHs"},
    {"import", Command::kImport,
     "Put each asset's edited image (its export) back: into a copy (-o) or the asset itself (--in-place)",
     "Examples:\n"
     "  quarv import -r -o modded tex        each edited image beside its asset, into a copy under modded/\n"
     "  quarv import -r --images out --in-place tex     images from export -o out, into the assets themselves\n"
     "  quarv import -r -n --images out -o modded tex   what would change, nothing written\n"
     "\n"
     "Exit status:\n"
     "  0  every asset imported, unchanged or without an image (skipped); an empty list too\n"
     "  1  at least one asset failed (each failure has its line and its reason)\n"
     "  2  a usage error (neither -o nor --in-place, or both; an --images DIR that is no folder), a PATH\n"
     "     that is not there, an unreadable list, or no asset in the PATHs"},
    {"gallery", Command::kGallery,
     "Write DIR/index.html, a page of every asset's thumbnail that opens in a browser with no server",
     "Examples:\n"
     "  quarv gallery -r -o gallery tex      thumbnails and gallery/index.html for every asset under tex\n"
     "  quarv gallery -r -u -o gallery --images out tex   only what changed; full-size images in out/\n"
     "\n"
     "Exit status:\n"
     "  0  every asset's thumbnail made or current, and the page written\n"
     "  1  at least one asset failed (each has its line and its entry on the page), or no page\n"
     "     (DIR/index.html a file quarv did not write: it stays unless --force)\n"
     "  2  a usage error, a PATH that is not there, an unreadable list, or no asset in the PATHs"},
};

// The words a command line may start with that are no command's name.
constexpr const char* kHelpCommand = "help";

const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow& row : kCommands) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string CommandNames() {
  std::string names;
  for (const CommandRow& row : kCommands) names += std::string(names.empty() ? "" : ", ") + row.name;
  return names;
}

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

// The command `word` was probably meant to be, or "".
std::string MeantCommand(const std::string& word) {
  std::vector<std::string> names;
  for (const CommandRow& row : kCommands) names.emplace_back(row.name);
  names.emplace_back(kHelpCommand);
  return Nearest(word, names, 2);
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

// Every option both commands share, bound to `options`; -o's words say what
// it does for this command.
void AddWalkOptions(CLI::App& command, Options& options, Words& words, Command which) {
  const bool writes = which != Command::kInfo;
  // import takes the image it finds; gallery's thumbnails are PNG
  const bool formats = which == Command::kExport || which == Command::kInfo;
  const bool gallery = which == Command::kGallery;
  std::string& jobs = words.jobs;
  const std::string input = "Input";
  const std::string output = writes ? "Output" : "Output names (nothing is written)";
  const std::string report = "Report";
  command.add_option("PATH", options.paths, "Asset files (any name) and folders (their *.quarv entries)")
      ->type_name("")
      ->group(input);
  command.add_flag("-r,--recursive", options.recursive, "Walk subfolders too (links to folders are not followed)")
      ->group(input);
  command.add_option("--files-from", options.filesFrom, "Read more PATHs from FILE, one a line ('-': standard input)")
      ->type_name("FILE")
      ->group(input);
  command.add_flag("-0,--null", options.nulSeparated, "The --files-from list is NUL-separated (find -print0)")
      ->group(input);
  command
      .add_option("-o,--output", options.output,
                  which == Command::kImport ? "Write the new assets under DIR, each at its asset's path below its PATH"
                  : gallery ? "Write the page as DIR/index.html and its thumbnails in DIR/thumbs (needed)"
                  : writes  ? "Write under DIR (made if missing), each asset at its path below its PATH"
                            : "Name each output as export -o DIR would write it")
      ->type_name("DIR")
      ->group(output);
  if (formats) {
    command
        .add_flag("-R,--relative", options.relative,
                  "With -o: keep each PATH's own folders under DIR too (as cp --parents, rsync -R)")
        ->group(output);
    command
        .add_option("-f,--format", words.format,
                    "auto (the default: DXT1/DXT5 as DDS, ARGB8/RGBA8 as PNG) or png (all as PNG)")
        ->type_name("FORMAT")
        ->group(output);
    command
        .add_option("--dds-header", words.ddsHeader,
                    "standard (the default, what DDS readers check) or original (the first program's)")
        ->type_name("KIND")
        ->group(output);
  }
  if (which == Command::kImport) {
    command
        .add_option("--images", options.images,
                    "Read the images under DIR (the export's -o), at each asset's path below its PATH "
                    "(default: beside each asset)")
        ->type_name("DIR")
        ->group(input);
    command
        .add_flag("--in-place", options.inPlace,
                  "Replace each asset (a link's target) whole or not at all, its mode, owner and group kept")
        ->group(output);
    command.add_flag("--force", options.force, "Write the new asset even when the image holds the texture as it is")
        ->group("Run");
  }
  if (which == Command::kExport) {
    command.add_flag("-u,--update", options.update, "Skip an asset whose output exists and is not older")->group("Run");
  }
  if (gallery) {
    command.add_option("--size", words.size, "The thumbnails' long side at most, in pixels (default 256)")
        ->type_name("N")
        ->group(output);
    command
        .add_option("--images", options.images,
                    "Where the export put the full-size images (its -o DIR; default: beside each asset)")
        ->type_name("DIR")
        ->group(input);
    command.add_flag("-u,--update", options.update, "Make again only the thumbnails whose asset changed")->group("Run");
    command.add_flag("--force", options.force, "Replace DIR/index.html also when quarv did not write it")->group("Run");
    command.add_flag("--verbose", options.verbose, "A line for each thumbnail made or kept, as export prints them")
        ->group(report);
  }
  if (writes && !gallery) {
    command.add_flag("-n,--dry-run", options.dryRun, "Report what would be written, write nothing")->group("Run");
  }
  command
      .add_option("-j,--jobs", jobs, "Assets at once: " + JobsRule() + " (default: QUARV_JOBS, else one per processor)")
      ->type_name("N")
      ->group("Run");
  command.add_flag("-q,--quiet", options.quiet, "Failures and the summary only, and no progress line")->group(report);
  command.add_flag("--json", options.json, "JSON Lines on standard output: an object per asset, then a summary")
      ->group(report);
  command.add_flag("--progress", words.progress, "Draw the progress line on standard error, a terminal or not")
      ->group(report);
  command.add_flag("--no-progress", words.noProgress, "Never draw the progress line")->group(report);
  // A console window closes with the program only on Windows; elsewhere the
  // option is taken and does nothing, so that one script serves both.
  command.add_flag("--no-pause")
      ->description("Never wait for Enter before the console window closes")
      ->group(kWindows ? report : std::string());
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

// An import never changes a game's files unasked: one of -o and --in-place.
bool CheckImport(const CLI::App& command, const Options& options, std::string& text) {
  if (options.output.empty() == !options.inPlace) {
    text = options.inPlace ? "-o/--output and --in-place exclude each other: choose one"
                           : "import: say where the new assets go: -o DIR, or --in-place to replace the assets";
    return false;
  }
  if (command.count("--images") > 0 && options.images.empty()) {
    text = "--images: an empty DIR names no folder";
    return false;
  }
  if (options.images.find('\0') != std::string::npos) {
    text = "an argument holds a NUL byte";
    return false;
  }
  return true;
}

ParseStatus Parse(const std::vector<std::string>& args, Options& options, std::string& text) {
  CLI::App app{
      "Exports the textures of .quarv assets as DDS or PNG images, whole trees at a time, and puts edited ones back.",
      "quarv"};
  app.set_version_flag("-v,--version", std::string("quarv ") + QUARV_VERSION);
  app.require_subcommand(0, 1);
  app.footer(ProgramFooter());
  // Descriptions start close to the options, so that lines stay short; the
  // commands' help shares the formatter.
  app.get_formatter()->column_width(22);
  Words values;
  const std::string& jobs = values.jobs;
  std::vector<CLI::App*> subcommands;
  for (const CommandRow& row : kCommands) {
    CLI::App* sub = app.add_subcommand(row.name, row.summary);
    AddWalkOptions(*sub, options, values, row.command);
    sub->footer(row.footer);
    // -v stays the program's: a command's --version says the same.
    sub->set_version_flag("--version", std::string("quarv ") + QUARV_VERSION);
    subcommands.push_back(sub);
  }
  auto subcommandOf = [&](const std::string& name) -> CLI::App* {
    for (CLI::App* sub : subcommands) {
      if (sub->get_name() == name) return sub;
    }
    return nullptr;
  };

  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (rest.empty()) {
    text = "no command and no PATH: quarv export PATH... exports (quarv help lists the commands)";
    return ParseStatus::kUsageError;
  }
  // `quarv help` and `quarv help COMMAND` are the help options' words.
  if (rest[0] == kHelpCommand) {
    if (rest.size() > 2 || (rest.size() == 2 && FindCommand(rest[1]) == nullptr)) {
      text = "help: no command " + (rest.size() == 2 ? "\"" + rest[1] + "\"" : std::string("list")) +
             " (the commands: " + CommandNames() + ")";
      return ParseStatus::kUsageError;
    }
    rest.erase(rest.begin());
    rest.push_back("--help");
  }
  // A command line that does not start with a command means export: files
  // dropped on the program, paths, or options and then paths. Only the
  // program's own options (--help, --version) stand before a command.
  if (FindCommand(rest[0]) == nullptr) {
    if (const std::size_t late = LateCommand(subcommands, rest); late > 0) {
      std::rotate(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(late),
                  rest.begin() + static_cast<std::ptrdiff_t>(late) + 1);
    }
  }
  if (FindCommand(rest[0]) == nullptr) {
    const std::string& first = rest[0];
    const bool programOption =
        first.starts_with("-") && first != "--" && app.get_option_no_throw(first.substr(0, first.find('='))) != nullptr;
    if (!programOption) {
      // A word that names nothing and reads like a mistyped command is one.
      platform::EntryKind kind = platform::EntryKind::kOther;
      const std::string meant = first.starts_with("-") ? std::string() : MeantCommand(first);
      if (!meant.empty() && !platform::PathKind(first, kind)) {
        text = first + ": no such command, file or folder; did you mean " + meant + "?";
        return ParseStatus::kUsageError;
      }
      rest.insert(rest.begin(), kCommands[0].name);
    }
  }
  // The options of the command named first; before one, the program's own.
  CLI::App* named = subcommandOf(rest[0]);
  if (named == nullptr) named = &app;
  std::vector<std::string> paths;
  std::vector<std::string> words(rest.begin() + (named == &app ? 0 : 1), rest.end());
  if (!SplitOffPaths(*named, words, paths, text)) return ParseStatus::kUsageError;
  if (named != &app) words.insert(words.begin(), rest[0]);
  std::reverse(words.begin(), words.end());  // CLI11 takes them last first
  const CLI::App* parsedCommand = nullptr;
  auto findParsed = [&]() -> const CLI::App* {
    for (const CLI::App* sub : subcommands) {
      if (sub->parsed()) return sub;
    }
    return nullptr;
  };
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    // The help of the command named, or of the program.
    const CLI::App* asked = findParsed();
    if (asked == nullptr) asked = &app;
    text = asked->help();
    // A command's help names the program too, as the user types it.
    if (const std::size_t usage = text.find("Usage: "); asked != &app && usage != std::string::npos) {
      text.insert(usage + 7, "quarv ");
    }
    // CLI11 puts two blank lines before each group of options; one reads better.
    for (std::size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
      text.erase(at, 1);
    }
    text = WrapHelp(text, HelpWidth());
    return ParseStatus::kAnswered;
  } catch (const CLI::CallForAllHelp&) {
    text = WrapHelp(app.help("", CLI::AppFormatMode::All), HelpWidth());
    return ParseStatus::kAnswered;
  } catch (const CLI::CallForVersion&) {
    text = std::string("quarv ") + QUARV_VERSION + "\n";
    return ParseStatus::kAnswered;
  } catch (const CLI::ExtrasError& error) {
    // Every word a command does not know is an option (its PATHs take any
    // other): named, with where the options are listed.
    const CLI::App* in = findParsed();
    const std::vector<std::string> extras = in != nullptr ? in->remaining() : app.remaining();
    if (extras.empty()) {
      text = error.what();
    } else {
      const std::string where = in != nullptr ? "quarv " + in->get_name() : std::string("quarv");
      const std::string meant = MeantOption(in != nullptr ? *in : app, extras.front());
      text = extras.front() + ": no such option of " + where + (meant.empty() ? "" : "; did you mean " + meant + "?") +
             " (" + (in != nullptr ? "quarv help " + in->get_name() : std::string("quarv help")) + " lists them)";
    }
    return ParseStatus::kUsageError;
  } catch (const CLI::ParseError& error) {
    text = error.what();
    return ParseStatus::kUsageError;
  }
  parsedCommand = findParsed();
  if (parsedCommand == nullptr) {
    text = "no command and no PATH: quarv export PATH... exports (quarv help lists the commands)";
    return ParseStatus::kUsageError;
  }
  const CLI::App& command = *parsedCommand;
  options.command = FindCommand(command.get_name())->command;
  if (options.command == Command::kImport && !CheckImport(command, options, text)) return ParseStatus::kUsageError;
  if (options.command == Command::kGallery) {
    if (options.output.empty()) {
      text = "gallery needs -o DIR: where the page and its thumbnails go";
      return ParseStatus::kUsageError;
    }
    if (command.count("--size") > 0 && !ParseSide(values.size, options.thumbnailSide)) {
      text = "--size \"" + values.size + "\": N must be a whole number from 1 to " + std::to_string(kMostSide);
      return ParseStatus::kUsageError;
    }
    if (command.count("--images") > 0 && options.images.empty()) {
      text = "--images: an empty DIR names no folder";
      return ParseStatus::kUsageError;
    }
    if (options.images.find('\0') != std::string::npos) {
      text = "an argument holds a NUL byte";
      return ParseStatus::kUsageError;
    }
  }
  options.paths.insert(options.paths.end(), paths.begin(), paths.end());

  // No name the engine is handed may hold a NUL: the system would see it end
  // there. POSIX cannot pass one in argv; a converted Windows command line
  // is checked all the same.
  auto holdsNul = [](const std::string& word) { return word.find('\0') != std::string::npos; };
  if (std::any_of(options.paths.begin(), options.paths.end(), holdsNul) || holdsNul(options.output) ||
      holdsNul(options.filesFrom)) {
    text = "an argument holds a NUL byte";
    return ParseStatus::kUsageError;
  }
  if (command.count("--output") > 0 && options.output.empty()) {
    text = "-o/--output: an empty DIR names no folder";
    return ParseStatus::kUsageError;
  }
  if (command.count("--files-from") > 0 && options.filesFrom.empty()) {
    text = "--files-from: an empty FILE names no list (- reads standard input)";
    return ParseStatus::kUsageError;
  }
  if (command.count("--jobs") > 0 && !ParseJobs(jobs, options.jobs)) {
    text = "--jobs \"" + jobs + "\": N must be " + JobsRule();
    return ParseStatus::kUsageError;
  }
  // Neither is an option of import.
  const auto given = [&](const char* name) {
    return command.get_option_no_throw(name) != nullptr && command.count(name) > 0;
  };
  if (given("--format")) {
    if (values.format == "png") {
      options.format = ImageFormat::kPng;
    } else if (values.format != "auto") {
      text = "--format \"" + values.format + "\": FORMAT must be auto or png";
      return ParseStatus::kUsageError;
    }
  }
  if (given("--dds-header")) {
    if (values.ddsHeader == "original") {
      options.ddsHeader = DdsHeaderStyle::kOriginal;
    } else if (values.ddsHeader != "standard") {
      text = "--dds-header \"" + values.ddsHeader + "\": KIND must be standard or original";
      return ParseStatus::kUsageError;
    }
  }
  if (values.progress && values.noProgress) {
    text = "--progress and --no-progress: give one of them";
    return ParseStatus::kUsageError;
  }
  if (values.progress) options.progress = ProgressMode::kOn;
  if (values.noProgress) options.progress = ProgressMode::kOff;
  if (options.relative && options.output.empty()) {
    text = "-R/--relative needs -o: it keeps each PATH's folders under the -o DIR";
    return ParseStatus::kUsageError;
  }
  if (options.nulSeparated && options.filesFrom.empty()) {
    text = "-0/--null needs --files-from";
    return ParseStatus::kUsageError;
  }
  if (options.paths.empty() && options.filesFrom.empty()) {
    text = "no PATH given (and no --files-from)";
    return ParseStatus::kUsageError;
  }
  return ParseStatus::kRun;
}

}  // namespace

ParseStatus ParseOptions(const std::vector<std::string>& args, Options& options, std::string& text) {
  // CLI11 reports by throwing, also while the options are being declared
  // (and std::bad_alloc anywhere): all of it ends here as a result.
  try {
    return Parse(args, options, text);
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
    text = "the command line could not be read";
  }
  return ParseStatus::kUsageError;
}

}  // namespace quarv::cli
