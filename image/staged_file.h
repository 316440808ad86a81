// Writing an output so that it appears whole or not at all: the bytes go to a
// new temporary file beside the target, which replaces the target only after
// every write and the close succeeded. A failed or abandoned write removes the
// temporary file and leaves any earlier file of the target's name untouched.
#pragma once

#include <cstdio>
#include <string>

namespace quarv {

class StagedFile {
 public:
  explicit StagedFile(const std::string& target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // The temporary file's stream, or nullptr when it could not be created.
  std::FILE* stream() const { return stream_; }

  // Remembers a failed write so that Commit refuses.
  void MarkFailed() { failed_ = true; }

  // Closes the stream and moves the file over the target. True only when
  // nothing failed; otherwise the temporary file is gone.
  bool Commit();

 private:
  void Discard();

  std::string target_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
};

}  // namespace quarv
