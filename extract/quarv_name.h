// The name of an asset file.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarv {

// Whether a name ends in ".quarv", the case of its letters ignored, as a
// folder search for "*.quarv" on Windows matches it.
inline bool IsQuarvName(std::string_view name) {
  constexpr std::string_view kSuffix = ".quarv";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = name[name.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace quarv
