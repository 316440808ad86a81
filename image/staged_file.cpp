/*
 * Stages an output in a pending file, which Commit publishes over the target unless a write was
 * marked failed.
 */
#include "image/staged_file.h"

namespace quarv {

StagedFile::StagedFile(const std::string& target) : target_(target) {
  platform::CreatePendingFile(target_, file_);
}

StagedFile::~StagedFile() { platform::DiscardPendingFile(file_); }

bool StagedFile::Commit() {
  if (failed_) {
    // A failed write discards the staged file without publishing, so the target stays as it was.
    platform::DiscardPendingFile(file_);
    return false;
  }
  return platform::PublishPendingFile(file_, target_);
}

}  // namespace quarv
