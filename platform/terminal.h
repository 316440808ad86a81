// What a terminal on standard output or standard error can take: its width,
// for a progress line that must not wrap, and colour.
#pragma once

namespace quarv::platform {

// The columns of the terminal (console window) on standard error; 0 when it
// is no terminal or will not say.
unsigned ErrorColumns();

// The same for standard output, where help is printed.
unsigned OutputColumns();

// Whether colour escapes written to standard error (`standardError`) or
// standard output reach a terminal that shows them. On Windows this turns on
// the console's escape processing, which older consoles refuse (no colour).
bool TerminalTakesColour(bool standardError);

}  // namespace quarv::platform
