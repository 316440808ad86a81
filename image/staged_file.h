// Writing an output so that it appears whole or not at all: the bytes go to a
// new file beside the target, which replaces the target only after every
// write and the close succeeded. A failed or abandoned write leaves nothing
// and leaves any earlier file of the target's name untouched.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace quarv {

class StagedFile {
 public:
  explicit StagedFile(const std::string& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The new file's stream, or nullptr when it could not be created.
  std::FILE* stream() const { return file_.stream; }

  // Remembers a failed write so that Commit refuses.
  void MarkFailed() { failed_ = true; }

  // Closes the stream and moves the file over the target. True only when
  // nothing failed and the target may be replaced; otherwise the new file is
  // gone and the target as it was.
  bool Commit();

 private:
  std::string target_;
  platform::PendingFile file_;
  bool failed_ = false;
};

}  // namespace quarv
