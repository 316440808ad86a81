// Writing: a new file that appears under its target's name whole or not at
// all, whatever ends the process on the way.
#pragma once

#include <cstdio>
#include <string>

#include "platform/io_result.h"

namespace quarv::platform {

// The largest number of files pending at once, and so of exports at once.
unsigned MaxPendingFiles();

// The fault of the standard stream call that just failed (from errno).
Error LastStreamError();

// A new file beside its target that becomes the target only once complete.
// Whatever happens before Publish succeeds (a failed write, an early return,
// an interrupt) leaves the target as it was and nothing of the new file.
class PendingFile {
 public:
  // Creates the new file in the target's folder; stream() is nullptr and
  // Publish() says why when that is impossible.
  explicit PendingFile(std::string target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() const { return stream_; }

  // Remembers a failed write, so that Publish refuses with it.
  void Fail(IoResult failure);

  // Flushes and closes the file and puts it in the target's place, keeping an
  // older target's permissions where the file system allows. Refuses, leaving
  // the target as it was, when a write failed, the process is stopping, or
  // the older target may not be written by this user. Either way nothing of
  // the pending file remains afterwards. Once only.
  IoResult Publish();

 private:
  IoResult Create();      // the platform's own
  IoResult PutInPlace();  // the platform's own: the checks, the name, the rename
  IoResult Placed();      // the file is the target now: nothing of it to remove
  void Discard();

  std::string target_;
  std::FILE* stream_ = nullptr;
#ifndef _WIN32
  // The stream's buffer, of the size stdio would choose: its own choice
  // asks the file system first, one system call per output.
  char buffer_[8192];
#endif
  std::string name_;  // the temporary name; empty while the file has none
  int slot_ = -1;     // its place in the table an interrupt empties
  IoResult state_;
};

}  // namespace quarv::platform
