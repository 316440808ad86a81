/*
 * Supplies the pieces commands share: the help footer joined from a command's examples and exit
 * statuses, the default write of a report line to standard output, the -n flag, and the --images
 * option with its checks.
 */
#include "cli/command.h"

#include <CLI/CLI.hpp>

#include "platform/console.h"

namespace quarv::cli {

std::string Command::footer() const {
  return std::string("Examples:\n") + help_.examples + "\nExit status:\n" + help_.exits;
}

bool Command::WriteLine(const std::string& line, const ExportReport& /*report*/) const {
  return platform::PutOutputLine(line);
}

void AddDryRunOption(CLI::App& app, bool& dryRun) {
  app.add_flag("-n,--dry-run", dryRun, "Report what would be written, write nothing")->group(kRunGroup);
}

void ImagesOption::Add(CLI::App& app, const std::string& description) {
  app.add_option("--images", dir, description)->type_name("DIR")->group(kInputGroup);
}

bool ImagesOption::Check(const CLI::App& app, std::string& text) const {
  // Only an --images given but empty is refused; an absent one leaves dir empty, which Root then
  // returns as "".
  if (app.count("--images") > 0 && dir.empty()) {
    text = "--images: an empty DIR names no folder";
    return false;
  }
  if (dir.find('\0') != std::string::npos) {
    text = "an argument holds a NUL byte";
    return false;
  }
  return true;
}

std::string ImagesOption::Root() const { return dir.empty() ? std::string() : WithoutTrailingSeparators(dir); }

}  // namespace quarv::cli
