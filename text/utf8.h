// UTF-8 one code point at a time: the one decoder and the one encoder that
// the case fold, the JSON report and the Windows name conversions share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarv::text {

// Whether the three-byte forms of U+D800..U+DFFF count as well formed. UTF-8
// has no surrogates; WTF-8, in which Windows names with an unpaired one
// travel, writes each as its own three bytes.
enum class Surrogates : bool { kRefused, kAccepted };

struct Utf8Sequence {
  char32_t code = 0;       // when valid
  std::size_t length = 1;  // bytes taken; for an invalid sequence, the bytes replaced as one
  bool valid = false;
};

// The sequence that starts at text[at] (at < text.size()). The lead byte
// fixes the number of continuation bytes and the range of the first one,
// which rules out overlong forms and code points past U+10FFFF. An invalid
// one is a byte that starts no sequence (length 1) or the start of one that
// is cut off or broken (length: as far as it was well formed), so the byte
// that broke it is read anew.
inline Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at, Surrogates surrogates = Surrogates::kRefused) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t count = 0;             // continuation bytes
  unsigned low = 0x80, high = 0xBF;  // the range of the first one
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && surrogates == Surrogates::kRefused) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  std::size_t got = 0;
  for (; got < count && at + 1 + got < text.size(); ++got) {
    const unsigned next = byte(at + 1 + got);
    if (next < (got == 0 ? low : 0x80) || next > (got == 0 ? high : 0xBF)) break;
    code = (code << 6) | (next & 0x3F);
  }
  return {got == count ? code : 0, 1 + got, got == count};
}

// Whether `text` is UTF-8 throughout: no stray byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Appends one code point as UTF-8 to `out`, a std::string or anything else
// that takes push_back(char). A surrogate comes out as its own three bytes,
// which is what WTF-8 asks for.
template <typename Out>
void AppendUtf8(Out& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace quarv::text
