#include "cli/options.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "platform/pending_file.h"

#ifndef QUARV_VERSION
#define QUARV_VERSION "unknown"
#endif

namespace quarv::cli {
namespace {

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
  std::string size;
};

// Every option the commands share, bound to `options`; `exports`: those of
// the image's format too.
void AddWalkOptions(CLI::App& command, Options& options, Words& words, bool exports = true) {
  std::string& jobs = words.jobs;
  command.add_option("PATH", options.paths, "Asset files (any name) and folders (their *.quarv entries)")
      ->type_name("");
  command.add_flag("-r,--recursive", options.recursive, "Walk subfolders too (links to folders are not followed)");
  command.add_option("-o,--output", options.output, "Write under DIR, keeping each asset's path below its PATH")
      ->type_name("DIR");
  command.add_option("-j,--jobs", jobs,
                     "Assets at once, " + JobsRule() + " (default: QUARV_JOBS, else the processors available)")
      ->type_name("N");
  command.add_option("--files-from", options.filesFrom, "Read more PATHs from FILE, one a line ('-': standard input)")
      ->type_name("FILE");
  command.add_flag("-0,--null", options.nulSeparated, "The --files-from list is NUL-separated (find -print0)");
  command.add_flag("-q,--quiet", options.quiet, "Report failures and the summary only");
  command.add_flag("--json", options.json, "JSON Lines on standard output: one object per asset, then a summary");
  command.add_flag("--no-pause")->description("Windows: never wait for Enter before the window closes");
  if (!exports) return;
  command.add_option("-f,--format", words.format,
                     "What each texture becomes: auto (DXT1/DXT5 as DDS, ARGB8/RGBA8 as PNG; the default) or png "
                     "(every texture as PNG, DXT1/DXT5 decoded)")
      ->type_name("FORMAT");
  command.add_option("--dds-header", words.ddsHeader,
                     "The header of a DDS output: standard (the default, what DDS readers check) or original (the "
                     "first program's, byte for byte)")
      ->type_name("KIND");
}

// A word CLI11 takes as a path, as it would a negative number: "-5..."
// where -5 is no option.
bool IsNumberLike(const CLI::App& command, const std::string& word) {
  return word[1] >= '0' && word[1] <= '9' && command.get_option_no_throw(std::string{'-', word[1]}) == nullptr;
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
  // How many of the next words an option takes whatever they look like,
  // as CLI11 gathers them.
  auto valuesOf = [&](const std::string& name) -> int {
    const CLI::Option* option = command.get_option_no_throw(name);
    return option == nullptr ? 0 : std::max(0, std::min(option->get_type_size_min(), option->get_items_expected_min()));
  };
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

ParseStatus Parse(const std::vector<std::string>& args, Options& options, std::string& text) {
  CLI::App app{"Exports the textures of .quarv assets as DDS or PNG images, whole trees at a time.", "quarv"};
  app.set_version_flag("--version", std::string("quarv ") + QUARV_VERSION);
  app.require_subcommand(1);
  Words values;
  const std::string& jobs = values.jobs;
  CLI::App* exportCommand = app.add_subcommand("export", "Export each asset's texture");
  AddWalkOptions(*exportCommand, options, values);
  exportCommand->add_flag("-u,--update", options.update, "Skip an asset whose output exists and is not older");
  exportCommand->add_flag("-n,--dry-run", options.dryRun, "Report what would be written, write nothing");
  CLI::App* infoCommand = app.add_subcommand(
      "info", "Where each asset's texture lies and the output it would get; reads no texture data");
  AddWalkOptions(*infoCommand, options, values);
  CLI::App* galleryCommand = app.add_subcommand(
      "gallery", "Write DIR/index.html, a page of every asset's thumbnail that opens in a browser with no server");
  AddWalkOptions(*galleryCommand, options, values, false);
  galleryCommand->get_option("--output")->description("Write the page as DIR/index.html and its thumbnails in DIR/thumbs (needed)");
  galleryCommand->add_flag("-u,--update", options.update, "Make again only the thumbnails whose asset changed");
  galleryCommand->add_option("--size", values.size, "The thumbnails' long side at most, in pixels (default 256)")
      ->type_name("N");
  galleryCommand->add_option("--images", options.images,
                             "Where the export put the full-size images (its -o DIR; default: beside each asset)")
      ->type_name("DIR");

  // Files dropped on the program (or a command line that starts with a
  // path, or with the `--` before one) mean export, which is what a drop
  // onto quarv.exe passes.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!rest.empty() && rest[0] != "export" && rest[0] != "info" && rest[0] != "gallery" && (!rest[0].starts_with("-") || rest[0] == "--")) {
    rest.insert(rest.begin(), "export");
  }
  // The options of the command named first; before one, the program's own.
  const CLI::App* named = &app;
  if (!rest.empty() && rest[0] == "export") named = exportCommand;
  if (!rest.empty() && rest[0] == "info") named = infoCommand;
  if (!rest.empty() && rest[0] == "gallery") named = galleryCommand;
  std::vector<std::string> paths;
  std::vector<std::string> words(rest.begin() + (named == &app ? 0 : 1), rest.end());
  if (!SplitOffPaths(*named, words, paths, text)) return ParseStatus::kUsageError;
  if (named != &app) words.insert(words.begin(), rest[0]);
  std::reverse(words.begin(), words.end());  // CLI11 takes them last first
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    // The help of the command named, or of the program.
    const CLI::App* asked = exportCommand->parsed()    ? exportCommand
                            : infoCommand->parsed()    ? infoCommand
                            : galleryCommand->parsed() ? galleryCommand
                                                       : &app;
    text = asked->help();
    // A command's help names the program too, as the user types it.
    if (const std::size_t usage = text.find("Usage: "); asked != &app && usage != std::string::npos) {
      text.insert(usage + 7, "quarv ");
    }
    return ParseStatus::kAnswered;
  } catch (const CLI::CallForAllHelp&) {
    text = app.help("", CLI::AppFormatMode::All);
    return ParseStatus::kAnswered;
  } catch (const CLI::CallForVersion&) {
    text = std::string("quarv ") + QUARV_VERSION + "\n";
    return ParseStatus::kAnswered;
  } catch (const CLI::ParseError& error) {
    text = error.what();
    return ParseStatus::kUsageError;
  }
  const CLI::App& command = infoCommand->parsed() ? *infoCommand : galleryCommand->parsed() ? *galleryCommand : *exportCommand;
  options.command = infoCommand->parsed() ? Command::kInfo : galleryCommand->parsed() ? Command::kGallery : Command::kExport;
  options.paths.insert(options.paths.end(), paths.begin(), paths.end());

  // No name the engine is handed may hold a NUL: the system would see it end
  // there. POSIX cannot pass one in argv; a converted Windows command line
  // is checked all the same.
  auto holdsNul = [](const std::string& word) { return word.find('\0') != std::string::npos; };
  if (std::any_of(options.paths.begin(), options.paths.end(), holdsNul) || holdsNul(options.output) ||
      holdsNul(options.filesFrom) || holdsNul(options.images)) {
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
  if (options.command != Command::kGallery && command.count("--format") > 0) {
    if (values.format == "png") {
      options.format = ImageFormat::kPng;
    } else if (values.format != "auto") {
      text = "--format \"" + values.format + "\": FORMAT must be auto or png";
      return ParseStatus::kUsageError;
    }
  }
  if (options.command != Command::kGallery && command.count("--dds-header") > 0) {
    if (values.ddsHeader == "original") {
      options.ddsHeader = DdsHeaderStyle::kOriginal;
    } else if (values.ddsHeader != "standard") {
      text = "--dds-header \"" + values.ddsHeader + "\": KIND must be standard or original";
      return ParseStatus::kUsageError;
    }
  }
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
