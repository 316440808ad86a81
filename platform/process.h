// The process around the exports: its set-up, its arguments, its processors
// and its end on an interrupt.
#pragma once

#include <string>
#include <vector>

namespace quarv::platform {

// Once, before the first export: a file-size limit must fail a write rather
// than end the process, and an interrupt must not leave a temporary file.
void PrepareProcess();

// The processors this process may use.
unsigned AvailableProcessors();

// The most threads whose stacks leave an address-space limit (ulimit -v)
// room for the exports themselves; UINT_MAX without such a limit.
unsigned ThreadsTheAddressSpaceAllows();

// The command-line arguments as UTF-8 on Windows, as given on POSIX.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// For a thread whose step was refused with kInterrupted: the process is
// ending on a signal or a console close, and this thread waits for that end,
// so that it prints nothing more (no failure line for a file that was merely
// cut short). Never returns.
[[noreturn]] void AwaitTheEnd();

// Whether the process is ending on a signal or a console close.
bool Stopping();

}  // namespace quarv::platform
