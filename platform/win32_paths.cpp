#include "platform/win32_paths.h"

#include <cstdint>

#include "platform/utf8.h"

namespace quarv::platform::win32 {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsHigh(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }


// Plain path rules apply up to MAX_PATH (260) characters with the final NUL.
constexpr std::size_t kPlainLimit = 260;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string Wtf8FromWide(const wchar_t* text, std::size_t length, bool replaceLoneSurrogates) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // wchar_t is wider than 16 bits on some compilers; only its code unit counts.
    std::uint32_t code = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
    if (IsHigh(code) && i + 1 < length && IsLow(static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF)) {
      const std::uint32_t low = static_cast<std::uint32_t>(text[++i]) & 0xFFFF;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if ((IsHigh(code) || IsLow(code)) && replaceLoneSurrogates) {
      code = kReplacement;
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::wstring WideFromWtf8(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      wide.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    // The lead byte fixes the number of continuation bytes and the range of
    // the first one, which rules out overlong forms and code points past
    // U+10FFFF. Unlike UTF-8, ED may be followed by A0..BF: surrogates.
    std::size_t count = 0;
    std::uint32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      wide.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1, got = 0;
    for (; got < count && j < text.size(); ++got, ++j) {
      const auto next = static_cast<unsigned char>(text[j]);
      if (next < (got == 0 ? low : 0x80) || next > (got == 0 ? high : 0xBF)) break;
      code = (code << 6) | (next & 0x3F);
    }
    i = j;  // a cut-off sequence is replaced as a whole, and what stopped it read anew
    if (got < count) {
      wide.push_back(static_cast<wchar_t>(kReplacement));
    } else if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else if (IsLow(code) && !wide.empty() && IsHigh(static_cast<std::uint32_t>(wide.back()) & 0xFFFF)) {
      // Taken as it is, it would pair with the high one and name another file.
      wide.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      wide.push_back(static_cast<wchar_t>(code));
    }
  }
  return wide;
}

bool IsLiteralPath(std::wstring_view path) { return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\??\\"); }

std::wstring SystemPathFor(const std::wstring& typed, const std::wstring& full) {
  if (IsLiteralPath(typed) || full.empty()) return typed;
  // The limit is the system's, on the full path: a short relative name in a
  // deep current folder is over it too.
  if (typed.size() < kPlainLimit && full.size() < kPlainLimit) return typed;
  // GetFullPathNameW keeps a device prefix and normalises "//?/" and "//./"
  // to "\\?\" and "\\.\"; only after those is "\\" a network path.
  if (StartsWith(full, L"\\\\?\\")) return full;
  if (StartsWith(full, L"\\\\.\\")) return L"\\\\?\\" + full.substr(4);
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  const bool literal = folder.rfind("\\\\?\\", 0) == 0 || folder.rfind("\\??\\", 0) == 0;
  const bool endsLiteral = literal && folder.back() == '\\';
  // Wine takes a path that starts with "/" for a Linux one everywhere but in
  // its folder search; "\" is the same root on Windows and under wine.
  if (folder == "\\" || folder == "/") return "\\" + name;
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder);
  if (!endsLiteral) joined.push_back('\\');
  joined.append(name);
  return joined;
}

}  // namespace quarv::platform::win32
