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

#include "platform/win32_paths.h"

namespace quarv::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Once, before the first export: a file-size limit must fail a write rather
// than end the process, and an interrupt must not leave a temporary file.
void PrepareProcess();

// How many exports may run at once: the processors this process may use.
unsigned AvailableProcessors();

// True for every character that ends a folder part of a path here.
bool IsSeparator(char c);

// The command-line arguments as UTF-8 on Windows, as given on POSIX.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// One result line on standard output, ended and flushed at once so that a
// long batch shows its progress.
void WriteOutputLine(const std::string& line);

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

// Two paths that this platform's file names treat as one (Windows ignores the
// case of letters).
std::string SameNameKey(const std::string& path);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// A block of `size` bytes that the caller fills; nullptr when memory is short.
// Large blocks are placed so the system can back them with huge pages, which
// spares thousands of page faults when a big texture is read into one.
Buffer AllocateBuffer(std::uint64_t size, bool zeroed);

enum class CopyStatus {
  kOk,
  kSourceEnded,  // the source held fewer bytes than it said (it shrank)
  kWriteFailed,
};

// Bytes read at any offset, from an open file or from memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size the source reported when it was opened.
  virtual std::uint64_t Size() const = 0;
  // Up to `count` bytes at `offset`: the number read, 0 at the end, or
  // negative on an error.
  virtual long long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) = 0;
  // Appends `length` bytes from `offset` to `out`. This form reads and
  // writes through one small buffer; a file may let the system copy.
  virtual CopyStatus CopyTo(std::uint64_t offset, std::uint64_t length, std::FILE* out);
};

// Bytes already in memory, read as a file would be.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  long long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
};

// Fills `into` with exactly `count` bytes from `offset`; false on an error or
// when the source ends first. Never loops on a source that has run dry.
bool ReadExactly(ByteSource& source, std::uint64_t offset, std::uint8_t* into, std::uint64_t count);

// A regular file opened for reading. Never blocks on a FIFO.
class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when the path is missing, unreadable, or not a regular file (a
  // folder, a FIFO, a device).
  bool Open(const std::string& path);

  std::uint64_t Size() const override { return size_; }
  long long ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;
  CopyStatus CopyTo(std::uint64_t offset, std::uint64_t length, std::FILE* out) override;

  // True when `path` names this very file, under this name or another.
  bool IsSameFileAs(const std::string& path) const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t size_ = 0;
  std::uint64_t device_ = 0;  // with file_: what makes a file itself on this platform
  std::uint64_t file_ = 0;
};

// Names (no folder part) of the folder's own entries matching "*.quarv", in
// the order this platform reports them. False when the folder cannot be
// searched at all.
bool ListQuarvEntries(const std::string& folder, std::vector<std::string>& names);

// A new file beside its target that becomes the target only once complete.
// While it exists under a name, that name sits in a fixed table that the
// interrupt handler removes, so a killed export leaves nothing behind.
struct PendingFile {
  std::FILE* stream = nullptr;
  std::string name;  // the temporary name; empty while the file has none
  int slot = -1;     // its place in the interrupt table
};

// The largest number of pending files at once, and so of exports at once.
inline constexpr unsigned kMaxPendingFiles = 64;

// Creates the file in the target's folder; false when that is impossible.
bool CreatePendingFile(const std::string& target, PendingFile& file);

// Flushes and closes the stream and moves the file over `target`, keeping an
// existing target's permissions. Refuses, leaving the target as it was, when
// a write failed or the existing target may not be written by this user.
// Either way nothing of the pending file remains afterwards.
bool PublishPendingFile(PendingFile& file, const std::string& target);

// Closes and removes the pending file.
void DiscardPendingFile(PendingFile& file);

}  // namespace quarv::platform
