#include "platform/win32_paths.h"

#include <cstdint>

#include "text/utf8.h"

namespace quarv::platform::win32 {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsHigh(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Plain path rules apply up to MAX_PATH (260) characters with the final NUL.
constexpr std::size_t kPlainLimit = 260;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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
    text::AppendUtf8(out, code);
  }
  return out;
}

std::wstring WideFromWtf8(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Unlike UTF-8, ED may be followed by A0..BF: surrogates. A cut-off
    // sequence is replaced as a whole, and what stopped it read anew.
    const text::Utf8Sequence sequence = text::DecodeUtf8(text, i, text::Surrogates::kAccepted);
    i += sequence.length;
    std::uint32_t code = sequence.code;
    if (!sequence.valid) {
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
