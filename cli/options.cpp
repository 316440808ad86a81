#include "cli/options.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include <CLI/CLI.hpp>

#ifndef QUARV_VERSION
#define QUARV_VERSION "unknown"
#endif

namespace quarv::cli {
namespace {

// Every option both commands share, bound to `options`.
void AddWalkOptions(CLI::App& command, Options& options, int& jobs) {
  command.add_option("PATH", options.paths, "Asset files (any name) and folders (their *.quarv entries)")
      ->type_name("");
  command.add_flag("-r,--recursive", options.recursive, "Walk subfolders too (links to folders are not followed)");
  command.add_option("-o,--output", options.output, "Write under DIR, keeping each asset's path below its PATH")
      ->type_name("DIR");
  command.add_option("-j,--jobs", jobs, "Assets at once (default: QUARV_JOBS, else the processors available)")
      ->type_name("N")
      ->check(CLI::Range(1, 1 << 20).description(""));
  command.add_option("--files-from", options.filesFrom, "Read more PATHs from FILE, one a line ('-': standard input)")
      ->type_name("FILE");
  command.add_flag("-0,--null", options.nulSeparated, "The --files-from list is NUL-separated (find -print0)");
  command.add_flag("-q,--quiet", options.quiet, "Report failures and the summary only");
  command.add_flag("--json", options.json, "JSON Lines on standard output: one object per asset, then a summary");
  command.add_flag("--no-pause")->description("Windows: never wait for Enter before the window closes");
}

ParseStatus Parse(const std::vector<std::string>& args, Options& options, std::string& text) {
  CLI::App app{"Exports the textures of .quarv assets as DDS or PNG images, whole trees at a time.", "quarv"};
  app.set_version_flag("--version", std::string("quarv ") + QUARV_VERSION);
  app.require_subcommand(1);
  int jobs = 0;
  CLI::App* exportCommand = app.add_subcommand("export", "Export each asset's texture");
  AddWalkOptions(*exportCommand, options, jobs);
  exportCommand->add_flag("-u,--update", options.update, "Skip an asset whose output exists and is not older");
  exportCommand->add_flag("-n,--dry-run", options.dryRun, "Report what would be written, write nothing");
  CLI::App* infoCommand = app.add_subcommand(
      "info", "Where each asset's texture lies and the output it would get; reads no texture data");
  AddWalkOptions(*infoCommand, options, jobs);

  // Files dropped on the program (or a command line that starts with a
  // path) mean export, which is what a drop onto quarv.exe passes.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!rest.empty() && rest[0] != "export" && rest[0] != "info" && !rest[0].starts_with("-")) {
    rest.insert(rest.begin(), "export");
  }
  std::reverse(rest.begin(), rest.end());  // CLI11 takes them last first
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    // The help of the command named, or of the program.
    const CLI::App* asked = exportCommand->parsed() ? exportCommand : infoCommand->parsed() ? infoCommand : &app;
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
  options.command = infoCommand->parsed() ? Command::kInfo : Command::kExport;
  options.jobs = static_cast<unsigned>(jobs);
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
