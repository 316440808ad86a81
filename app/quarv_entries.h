// The assets of the first program's folder mode.
#pragma once

#include <string>
#include <vector>

namespace quarv {

// Names (no folder part) of the folder's own entries that end in ".quarv",
// the case ignored: on POSIX in byte order, on Windows in the order its
// folder search reports them. Empty when the folder cannot be listed; a
// listing that an error cut short gives what it found before.
std::vector<std::string> ListQuarvEntries(const std::string& folder);

}  // namespace quarv
