// The few operations whose form differs between Windows and POSIX. Everything
// above this header is platform-neutral; each function has one implementation
// in platform_posix.cpp and one in platform_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quarv::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True for every character that ends a folder part of a path here.
bool IsSeparator(char c);

// Where the file name starts: just past the last separator, or 0.
inline std::size_t FileNameStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

// folder + separator + name, with no normalising: a folder that already ends
// in a separator gives a doubled one, which both platforms accept.
inline std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).push_back(kSeparator);
  joined.append(name);
  return joined;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// A block of `size` bytes that the caller fills; nullptr when memory is short.
// Large blocks are placed so the system can back them with huge pages, which
// spares thousands of page faults when a big file is read into one.
Buffer AllocateBuffer(std::uint64_t size, bool zeroed);

struct FileCopy {
  Buffer bytes;
  std::uint64_t size = 0;
};

enum class ReadStatus {
  kOk,
  kNotAFile,    // missing, unreadable, or not a regular file (folder, FIFO, device)
  kIncomplete,  // opened, but could not be read whole or held in memory
};

// Reads a regular file whole into one buffer of exactly its size. Never blocks
// on a FIFO and never hands back a partly filled buffer.
ReadStatus ReadRegularFile(const std::string& path, FileCopy& out);

// Names (no folder part) of the folder's own entries matching "*.quarv", in
// the order this platform reports them. False when the folder cannot be
// searched at all.
bool ListQuarvEntries(const std::string& folder, std::vector<std::string>& names);

// Creates `path` as a new file for binary writing; fails, with *exists set,
// when something already has that name.
std::FILE* CreateNewFile(const std::string& path, bool* exists);

// Moves a finished file over `target`, replacing an existing file atomically.
bool MoveFileOver(const std::string& from, const std::string& target);

void RemoveFile(const std::string& path);

unsigned long ProcessId();

}  // namespace quarv::platform
