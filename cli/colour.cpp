#include "cli/colour.h"

#include <cstdlib>
#include <string_view>

#include "platform/terminal.h"

namespace quarv::cli {

bool UseColour(bool standardError) {
  // NO_COLOR set to anything but empty turns colour off (no-color.org), and
  // a dumb terminal shows escapes as garbage.
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return platform::TerminalTakesColour(standardError);
}

std::string AsFailure(const std::string& text, bool on) {
  // Bold red, then back to the terminal's own: the two escapes every
  // terminal and Windows 10's console know.
  return on ? "\x1b[1;31m" + text + "\x1b[0m" : text;
}

}  // namespace quarv::cli
