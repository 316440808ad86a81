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
  // Last change to the file or to what its folder knows of it (POSIX ctime,
  // Windows' ChangeTime), in the same unit; 0 where the system keeps none.
  std::int64_t ChangedTime() const;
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
#ifndef _WIN32
  std::int64_t changed_ = 0;  // Windows asks for it only when wanted
#endif
  std::uint64_t device_ = 0;  // with file_: what makes a file itself on this platform
  std::uint64_t file_ = 0;
  std::uint64_t names_ = 1;
};

// What a path names, told without opening it: enough to compare it with
// another path's file and with InputFile's times.
struct FileStamp {
  std::int64_t modified = 0;  // as InputFile::ModifiedTime
  std::int64_t changed = 0;   // as InputFile::ChangedTime; 0 from a Windows listing
  std::uint64_t device = 0;   // with file: the file itself
  std::uint64_t file = 0;
  bool regular = false;    // a regular file (links followed)
  bool identified = true;  // device and file are known (see StampOfOutput)
};

// False when nothing is there.
bool StampOf(const std::string& path, FileStamp& stamp);

// The file that replacing `path` in place replaces: `path` itself, or when
// it is a symbolic link the file at the end of its links (an absolute path),
// so that the link stays and leads to the new file, as editors leave it.
// False when a link's end cannot be had.
bool FileToReplace(const std::string& path, std::string& file);

// The up-to-date rule, for an output made from an asset: current when its
// modification time is not older than the asset's, as make decides, and is
// later than the asset's change time. Tools that put a file in place keep
// or set its old modification time (mv, cp -p, tar x, unzip, rsync -a), but
// none can set the change time: any such replacement, and any rewrite,
// makes it the time of the change. A change time equal to the output's time
// falls in the tick of the clock in which the output was written, before it
// or after it: it counts as after, and the output is made again.
constexpr bool OutputIsCurrent(std::int64_t outputModified, std::int64_t assetModified, std::int64_t assetChanged) {
  return outputModified >= assetModified && outputModified > assetChanged;
}

// The whole content of a list file, or of standard input for "-", byte for
// byte. False when it cannot be opened or read.
bool ReadListFile(const std::string& path, std::string& contents);

}  // namespace quarv::platform
