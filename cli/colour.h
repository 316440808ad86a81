// Failures that stand out on a terminal: in colour there, plain in pipes and
// files, and plain wherever the user asked for none (NO_COLOR, TERM=dumb).
#pragma once

#include <string>

namespace quarv::cli {

// Whether standard error (`standardError`) or standard output gets colour.
bool UseColour(bool standardError);

// `text` in the colour of a failure, when `on`.
std::string AsFailure(const std::string& text, bool on);

}  // namespace quarv::cli
