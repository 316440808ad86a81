// Standard output, standard error and the console: result lines, a progress
// line that redraws itself, and the pause of a program started from Explorer.
#pragma once

#include <string>

namespace quarv::platform {

// One result line on standard output, ended and flushed at once so that a
// long batch shows its progress.
// False, with errno saying why, when the line could not be written whole
// (a full device, a file-size limit, a closed pipe whose signal is ignored).
bool WriteOutputLine(const std::string& line);

// The same line, flushed at once only where someone may watch the lines come
// (a terminal, a console); a file or a pipe gets them from the stream's
// buffer, a write for many lines, at FlushOutput or when the buffer fills.
bool PutOutputLine(const std::string& line);
bool FlushOutput();

// Whether standard output / standard error is a terminal (a console on
// Windows), where a redrawn progress line belongs.
bool OutputIsTerminal();
bool ErrorIsTerminal();

// Text on standard error as it is, unbuffered (a console's Unicode call on
// Windows), for a line that redraws itself.
void WriteErrorText(const std::string& text);

// What the console around this process looks like: how many processes share
// it (0 without one, and always on POSIX) and whether standard input and
// output are that console.
struct ConsoleState {
  unsigned processes = 0;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
};
ConsoleState ProcessConsole();

// Waits until a line (or the end) arrives on standard input.
void WaitForEnter();

}  // namespace quarv::platform
