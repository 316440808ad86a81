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

// What publishing a new file as `target` would be refused for, told without
// writing anything, for a dry run: kNoFolder (a file where a folder must be),
// kFolderDenied, kOutputIsFolder, kReadOnlyOutput, with `keepOwner`
// kOwnerNotKept (see PendingFile::KeepOwner), or kNone. Folders missing
// above the target are judged as CreateFolders would make them.
Error CheckTarget(const std::string& target, bool keepOwner = false);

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

  // An older target's owner and group go to the new file too, or Publish
  // refuses with kOwnerNotKept (POSIX: only root, or the owner giving it to
  // one of its own groups, may). On Windows the replacement keeps the older
  // file's security descriptor, its owner included, where the system lets it.
  void KeepOwner() { keepOwner_ = true; }

  // `line`, this file's line of the report, for an interrupt to write to
  // standard output should it come once the file is in place and before the
  // line's turn (lines come in input order, files get in place in any).
  // Before Publish; false when the line could not be kept (memory, or every
  // place of the table taken), and the file is published all the same.
  bool Announce(const std::string& line);
  // After Publish put the file in place: the ticket of its announced line,
  // for WriteAnnouncedLine; -1 for none.
  int announcement() const { return announced_ ? notice_ : -1; }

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
  bool keepOwner_ = false;
  int notice_ = -1;         // the announced line's place in its table
  bool announced_ = false;  // the file is in place: the line is no longer this object's
};

// Writes `line` (a line of the report, no line end) to standard output
// whole, where an interrupt cannot cut it or come between it and the file it
// tells of: with `ticket` (PendingFile::announcement) the line of a file in
// place, which an interrupt that came first has written instead. The lines
// of a run that announces go through here, not through the stream of
// console.h. False, with errno, when it could not be written.
bool WriteAnnouncedLine(const std::string& line, int ticket);

}  // namespace quarv::platform
