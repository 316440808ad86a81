/*
 * Answers, for standard output or standard error, how many columns the terminal or console window
 * shows and whether colour escapes reach it: Windows asks the console API, POSIX uses ioctl and
 * isatty.
 */
#include "platform/terminal.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quarv::platform {

#ifdef _WIN32

namespace {
unsigned ColumnsOf(DWORD stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(stream), &info)) return 0;
  // The visible window's edges are inclusive, so Left 0 and Right 119 give 120 columns; scrollback
  // width beyond the window is ignored.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}
}  // namespace

unsigned ErrorColumns() { return ColumnsOf(STD_ERROR_HANDLE); }
unsigned OutputColumns() { return ColumnsOf(STD_OUTPUT_HANDLE); }

bool TerminalTakesColour(bool standardError) {
  // Windows 10's console takes escapes once asked to; the flag's value is
  // spelled out for headers that predate it.
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;
  const HANDLE console = ::GetStdHandle(standardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || console == nullptr || !::GetConsoleMode(console, &mode)) return false;
  if ((mode & kVirtualTerminalProcessing) != 0) return true;
  // A console that refuses escape processing fails this call, which means no colour.
  return ::SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
}

#else

namespace {
unsigned ColumnsOf(int descriptor) {
  winsize size{};
  // A failed ioctl, as on a pipe or file, gives 0, the same as "will not say".
  if (::ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
}  // namespace

unsigned ErrorColumns() { return ColumnsOf(STDERR_FILENO); }
unsigned OutputColumns() { return ColumnsOf(STDOUT_FILENO); }

bool TerminalTakesColour(bool standardError) { return ::isatty(standardError ? STDERR_FILENO : STDOUT_FILENO) == 1; }

#endif

}  // namespace quarv::platform
