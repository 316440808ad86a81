// The case fold of names, as case-insensitive file systems compare them.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarv::text {

// An FNV-1a hash of `text` with the letters of the scripts that
// case-insensitive file systems fold upper-cased (simple one-to-one pairs),
// made without building the folded text. Bytes that are no well-formed UTF-8
// are hashed as they are.
std::uint64_t HashOfUpperCaseUtf8(std::string_view text);

}  // namespace quarv::text
