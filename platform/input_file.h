// Reading: bytes at any offset from a file or from memory, a regular file
// opened for reading, what a path names without opening it, and a list file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io_result.h"

namespace quarv::platform {

class PendingFile;

// Bytes read at any offset, from an open file or from memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size the source reported when it was opened.
  virtual std::uint64_t Size() const = 0;
  // Exactly `count` bytes at `offset`; kSourceEnded when the source ends
  // first or cannot be read. Never loops on a source that has run dry.
  virtual IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) = 0;
  // Appends `length` bytes from `offset` to `out`. This form reads and
  // writes through one small buffer; a file may let the system copy.
  virtual IoResult CopyTo(std::uint64_t offset, std::uint64_t length, PendingFile& out);
};

// A regular file opened for reading. Never blocks on a FIFO.
class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when the path is missing, unreadable, or not a regular file (a
  // folder, a FIFO, a device); `why` then says whether the process merely
  // ran out of descriptors (kTooManyFiles), which is no property of the file.
  bool Open(const std::string& path, Error& why);

  std::uint64_t Size() const override { return size_; }
  // Last modification, in a platform unit only compared with FileStamp's.
  std::int64_t ModifiedTime() const { return modified_; }
  IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override;
#ifndef _WIN32
  IoResult CopyTo(std::uint64_t offset, std::uint64_t length, PendingFile& out) override;
#endif

  // True when `path` names this very file, under this name or another.
  bool IsSameFileAs(const std::string& path) const;

  // How many names (hard links) the file has.
  std::uint64_t Names() const { return names_; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
  std::uint64_t device_ = 0;  // with file_: what makes a file itself on this platform
  std::uint64_t file_ = 0;
  std::uint64_t names_ = 1;
};

// What a path names, told without opening it: enough to compare it with
// another path's file and with InputFile's times.
struct FileStamp {
  std::int64_t modified = 0;  // as InputFile::ModifiedTime
  std::uint64_t device = 0;   // with file: the file itself
  std::uint64_t file = 0;
  bool regular = false;       // a regular file (links followed)
  bool identified = true;     // device and file are known (see StampOfOutput)
};

// False when nothing is there.
bool StampOf(const std::string& path, FileStamp& stamp);

// The file that replacing `path` in place replaces: `path` itself, or when
// it is a symbolic link the file at the end of its links (an absolute path),
// so that the link stays and leads to the new file, as editors leave it.
// False when a link's end cannot be had.
bool FileToReplace(const std::string& path, std::string& file);

// The whole content of a list file, or of standard input for "-", byte for
// byte. False when it cannot be opened or read.
bool ReadListFile(const std::string& path, std::string& contents);

}  // namespace quarv::platform
