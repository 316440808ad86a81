// The --files-from list: checked, then split into its paths as it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/input_file.h"

namespace quarv::cli {

// A list's paths, in the list's order: one a line (a CR before the LF
// dropped), or with `nulSeparated` one per NUL-ended name, split at NUL
// bytes only. Empty names are passed over. A list in a regular file is read
// a block at a time, and again from its start for each pass over it, so
// that a list of a million names costs a block of memory; a list from a
// pipe (standard input, a FIFO) can be read once only, and is held whole.
class FileList {
 public:
  // False when the list cannot be read; `why` then says so in words.
  bool Open(const std::string& name, bool nulSeparated, std::string& why);

  // The next path into `path`; false at the list's end, or when it could
  // not be read further (then failed() and `why` from Open's words).
  bool Next(std::string& path);
  bool failed() const { return failed_; }
  const std::string& why() const { return why_; }

  // Back to the list's first path.
  void Rewind();

 private:
  bool Fill();

  bool nulSeparated_ = false;
  std::unique_ptr<platform::InputFile> file_;  // null: the list is held in `held_`
  std::string held_;
  std::string block_;             // read from the file, not yet split
  std::size_t at_ = 0;            // in block_ (or held_)
  std::uint64_t fileOffset_ = 0;  // of the end of block_
  bool ended_ = false;
  bool failed_ = false;
  std::string why_;
};

// Opens the list `name` ("-": standard input) into `list`, checked and left
// at its start: every path is handed to `check` first, in the list's order.
// False when the list cannot be read, or holds a NUL byte without
// `nulSeparated` (no path may hold one); `why` then says so in words, and
// nothing is handed on.
bool OpenFileList(const std::string& name, bool nulSeparated, FileList& list,
                  const std::function<void(const std::string&)>& check, std::string& why);

}  // namespace quarv::cli
