// Path rules of this platform: separators, where a name starts, joining,
// the key under which two names are one file, and making folders. Above the
// platform layer every path is UTF-8 (WTF-8 on Windows for a name with an
// unpaired surrogate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

#ifdef _WIN32
#include "platform/win32_paths.h"
#endif

namespace quarv::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A folder separator of this platform: Windows takes '/' as well.
inline bool IsSeparator(char c) { return c == kSeparator || c == '/'; }

// Where the file name starts: just past the last separator (on Windows, or
// past a leading drive such as "D:"), or 0.
std::size_t FileNameStart(const std::string& path);

// folder + separator + name, with no normalising: a folder that already ends
// in a separator gives a doubled one, which both platforms accept. On
// Windows, a literal "\\?\" folder ending in "\" and the drive's root "\"
// get no second separator (see win32_paths.h).
inline std::string JoinPath(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  return win32::JoinPath(folder, name);
#else
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).push_back(kSeparator);
  joined.append(name);
  return joined;
#endif
}

// A folder entry's name that holds no separator here. A share's or another
// file system's name seen through Windows can hold one, and would be taken
// as a path reaching outside its folder.
inline bool IsPlainName(const std::string& name) {
#ifdef _WIN32
  return name.find_first_of("\\/") == std::string::npos;
#else
  return name.find('/') == std::string::npos;
#endif
}

// The same hash for two paths that a file system may treat as one: the case
// of letters is folded on every platform, since even on Linux a folder may
// lie on exFAT, FAT or a case-insensitive mount (see text/case_fold.h); on
// Windows an existing file's 8.3 short name stands for its long name. A
// batch takes one for each output of each of its assets.
std::uint64_t SameNameHash(const std::string& path);

// Creates `folder` and any missing folders above it; kNone when it exists
// afterwards, else why not (kFolderIsFile, kFolderDenied, kNoSpace, ...).
// `madeNow`, when given, says whether this call made `folder` itself (it
// was not there before).
Error CreateFolders(const std::string& folder, bool* madeNow = nullptr);

// `path` joined to the current folder when it is relative (on Windows also
// with "." and ".." resolved, as the system resolves them); empty when the
// current folder cannot be had.
std::string FullPath(const std::string& path);

}  // namespace quarv::platform
