// What a folder holds, and what a path names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarv::platform {

// What a folder entry is, as the entry itself says: a link is a link,
// whatever it points to, so a walk that never descends into links cannot loop.
enum class EntryKind : std::uint8_t { kFile, kFolder, kLink, kOther };

struct FolderEntry {
  std::string name;  // no folder part
  EntryKind kind = EntryKind::kOther;
};

// The order of a listing.
enum class ListOrder : std::uint8_t {
  // One order on every file system: byte order of the names on POSIX, UTF-16
  // order on Windows.
  kByName,
  // On Windows the order its folder search reports (on NTFS its own name
  // order, on FAT the order of creation), which the first program's folder
  // lines have always followed. On POSIX, whose readdir order is an accident
  // of the file system's hashing, that of kByName.
  kSearch,
};

// Every entry of the folder but "." and "..", links not followed, in
// `order`. False when the folder cannot be listed, or not to its end:
// `entries` then holds what was found before the error, and
// LastSystemError() says why.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, ListOrder order);

// What `path` names, following links (a name given by the user means what it
// points to); false when nothing is there, LastSystemError() saying why.
bool PathKind(const std::string& path, EntryKind& kind);

// Removes the file `path` names (a link itself, not what it points to);
// false when it could not be, LastSystemError() saying why.
bool RemoveFile(const std::string& path);

}  // namespace quarv::platform
