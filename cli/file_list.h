// The --files-from list: read whole, checked, and split into its paths.
#pragma once

#include <functional>
#include <string>

namespace quarv::cli {

// Reads the list `name` ("-": standard input) and hands each path in it to
// `add`, in the list's order: one a line (a CR before the LF dropped), or
// with `nulSeparated` one per NUL-ended name, split at NUL bytes only. Empty
// names are passed over. False when the list cannot be read, or holds a NUL
// byte without `nulSeparated` (no path may hold one); `why` then says so in
// words, and nothing is handed on.
bool ReadFileList(const std::string& name, bool nulSeparated, const std::function<void(const std::string&)>& add,
                  std::string& why);

}  // namespace quarv::cli
