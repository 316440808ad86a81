#include "cli/commands.h"

namespace quarv::cli {

// Each made in its own file, command_NAME.cpp.
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeImportCommand();
std::unique_ptr<Command> MakeGalleryCommand();

namespace {

using MakeCommand = std::unique_ptr<Command> (*)();

constexpr MakeCommand kRegistry[] = {
    MakeExportCommand,  // first: paths alone, or files dropped on quarv.exe, are exported
    MakeInfoCommand,
    MakeImportCommand,
    MakeGalleryCommand,
};

}  // namespace

std::vector<std::unique_ptr<Command>> MakeCommands() {
  std::vector<std::unique_ptr<Command>> commands;
  for (const MakeCommand make : kRegistry) commands.push_back(make());
  return commands;
}

}  // namespace quarv::cli
