#include "image/staged_file.h"

#include "platform/platform.h"

namespace quarv {
namespace {

// Another run (or a leftover of a killed one) may hold a name; a few fresh
// names are enough to get past that without looping on a folder that refuses
// every file.
constexpr int kNameAttempts = 16;

}  // namespace

StagedFile::StagedFile(const std::string& target) : target_(target) {
  static unsigned long counter = 0;
  // Same folder as the target, so the final rename never crosses a volume;
  // a short name of its own, so a target name near the length limit still
  // leaves room for it.
  const std::string prefix = target_.substr(0, platform::FileNameStart(target_)) + ".~quarv-" + std::to_string(platform::ProcessId()) + "-";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp_path_ = prefix + std::to_string(counter++) + ".tmp";
    bool exists = false;
    stream_ = platform::CreateNewFile(temp_path_, &exists);
    if (stream_ != nullptr || !exists) break;
  }
  if (stream_ == nullptr) temp_path_.clear();
}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Commit() {
  if (stream_ == nullptr) return false;
  // fflush and fclose both count: data still buffered is written by them, and
  // a full disk or file size limit may only show up there.
  bool ok = !failed_ && std::fflush(stream_) == 0 && !std::ferror(stream_);
  ok = (std::fclose(stream_) == 0) && ok;
  stream_ = nullptr;
  if (ok) ok = platform::MoveFileOver(temp_path_, target_);
  if (ok) {
    temp_path_.clear();
  } else {
    Discard();
  }
  return ok;
}

void StagedFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty()) {
    platform::RemoveFile(temp_path_);
    temp_path_.clear();
  }
}

}  // namespace quarv
