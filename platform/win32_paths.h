// The rules by which the Windows program turns its UTF-8 strings into the
// UTF-16 paths the system takes. They are plain functions of strings, built
// on every platform, so that the cases Windows alone would show (its length
// limit, names no other system holds) are tested anywhere. Wide strings here
// hold UTF-16 code units, one per wchar_t.
#pragma once

#include <string>
#include <string_view>

namespace quarv::platform::win32 {

// UTF-16 to WTF-8: UTF-8 for every valid text, and a surrogate without its
// partner (which NTFS names may hold) as its own three-byte form, so that
// the name comes back as itself. With `replaceLoneSurrogates`, such a unit
// becomes U+FFFD instead: for text that must be valid UTF-8 (a result line
// written to a file), never for a name handed back to the system.
std::string Wtf8FromWide(const wchar_t* text, std::size_t length, bool replaceLoneSurrogates = false);

// WTF-8 to UTF-16, the inverse of the above. A byte that starts no valid
// sequence, a cut-off sequence, and a low surrogate's three-byte form right
// after a high one's (a pair has only its four-byte form) each become one
// U+FFFD.
std::wstring WideFromWtf8(std::string_view text);

// "\\?\..." and "\??\...": handed to the system character for character,
// with no length limit, no folding of separators and no "." or "..".
bool IsLiteralPath(std::wstring_view path);

// What the system is given for `typed`, whose full path (GetFullPathNameW,
// which resolves it against the current folder, or a drive's own current
// folder for "D:x") is `full`, or empty when it could not be made. A literal
// path goes as it is; a path whose text and full form both fit the plain
// form's limit goes as typed; any other goes as the literal form of its full
// path: a local device path ("\\.\C:\...", "//./C:/...", "//?/C:/...") keeps
// its device, a network path becomes "\\?\UNC\server\share\...".
std::wstring SystemPathFor(const std::wstring& typed, const std::wstring& full);

// folder + separator + name, as plain concatenation does, with two
// exceptions where a second separator would change the path: a literal
// folder that already ends in "\" (an empty name is no name there), and the
// current drive's root "\" or "/" ("\\name" is a network path), which gives
// "\name". A plain folder ending in a separator gets a doubled one, which
// the system folds.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace quarv::platform::win32
