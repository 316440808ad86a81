// The registry: every command of quarv, one row each, in the order the help
// lists them. The parser declares each command's options from it, and
// `quarv help`, the suggestions for a mistyped command and the help's list of
// commands all read it.
#pragma once

#include <memory>
#include <vector>

#include "cli/command.h"

namespace quarv::cli {

// One of each command, in the registry's order; the first is the one a
// command line that names none runs. Throws std::bad_alloc.
std::vector<std::unique_ptr<Command>> MakeCommands();

}  // namespace quarv::cli
