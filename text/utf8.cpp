/*
 * Checks a whole string as UTF-8 by decoding one sequence after another, with surrogates refused,
 * and stops at the first invalid one.
 */
#include "text/utf8.h"

namespace quarv::text {

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

}  // namespace quarv::text
