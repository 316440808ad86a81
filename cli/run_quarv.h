#pragma once

namespace quarv::cli {

// The whole of quarv: 0 when every asset was exported or skipped, 1 when at
// least one failed, 2 for a usage error, a PATH that is not there, or no
// asset at all.
int RunQuarv(int argc, char** argv);

// Whether to wait for Enter before the process ends: only when Explorer
// started it (a double click, a drop), that is when the console holds this
// process alone and standard input and output are that console. A console
// shared with a shell, or redirected streams, never wait.
bool ShouldPauseBeforeExit(unsigned consoleProcesses, bool inputIsConsole, bool outputIsConsole, bool noPause);

}  // namespace quarv::cli
