#include "cli/file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/io_result.h"

namespace quarv::cli {
namespace {

// A list is read this much at a time: a line is seldom longer, and one
// that is grows the block.
constexpr std::size_t kBlock = 64 * 1024;

std::string CannotBeRead(int error) {
  std::string why = "the list could not be read";
  if (error != 0) why += ": " + platform::SystemErrorText(error);
  return why;
}

}  // namespace

bool FileList::Open(const std::string& name, bool nulSeparated, std::string& why) {
  nulSeparated_ = nulSeparated;
  if (name != "-") {
    // Only a regular file can be read again; anything else is read once,
    // whole, as a pipe must be.
    file_.reset(new (std::nothrow) platform::InputFile);
    Error error = Error::kNone;
    if (file_ != nullptr && !file_->Open(name, error)) file_.reset();
  }
  if (file_ == nullptr) {
    // The system's own words for the failure: errno on POSIX, the last
    // error of the call that failed on Windows.
    errno = 0;
    if (!platform::ReadListFile(name, held_)) {
      why = CannotBeRead(platform::LastSystemError());
      return false;
    }
  }
  Rewind();
  return true;
}

void FileList::Rewind() {
  block_.clear();
  at_ = 0;
  fileOffset_ = 0;
  ended_ = false;
  failed_ = false;
}

// Reads the next block after what is left unsplit; false at the file's end.
bool FileList::Fill() {
  if (ended_) return false;
  block_.erase(0, at_);
  at_ = 0;
  const std::uint64_t left = file_->Size() - fileOffset_;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
  if (count == 0) {
    ended_ = true;
    return false;
  }
  const std::size_t before = block_.size();
  block_.resize(before + count);
  const platform::IoResult read =
      file_->Read(fileOffset_, reinterpret_cast<std::uint8_t*>(block_.data() + before), count);
  if (!read.ok()) {
    block_.resize(before);
    ended_ = true;
    failed_ = true;
    why_ = CannotBeRead(read.system);
    return false;
  }
  fileOffset_ += count;
  return true;
}

bool FileList::Next(std::string& path) {
  const char separator = nulSeparated_ ? '\0' : '\n';
  for (;;) {
    const std::string& text = file_ != nullptr ? block_ : held_;
    std::size_t end = text.find(separator, at_);
    if (end == std::string::npos) {
      // The last name may lack its separator; in a file, the rest of it may
      // be in the next block.
      if (file_ != nullptr && Fill()) continue;
      if (failed_ || at_ >= text.size()) return false;
      end = text.size();
    }
    std::size_t length = end - at_;
    // A list written on Windows ends its lines with CR LF; a NUL-ended name
    // keeps every byte but the NUL.
    if (!nulSeparated_ && length > 0 && text[at_ + length - 1] == '\r') --length;
    const std::size_t start = at_;
    at_ = end + 1;
    if (length > 0) {
      path.assign(text, start, length);
      return true;
    }
  }
}

bool OpenFileList(const std::string& name, bool nulSeparated, FileList& list,
                  const std::function<void(const std::string&)>& check, std::string& why) {
  if (!list.Open(name, nulSeparated, why)) return false;
  std::string path;
  // A NUL-separated list given without -0 would be taken as one line whose
  // name ends at the first NUL for the system: refused before any of its
  // paths is looked at.
  while (list.Next(path)) {
    if (!nulSeparated && path.find('\0') != std::string::npos) {
      why = "the list holds NUL bytes: give -0 for a list separated by them";
      return false;
    }
  }
  if (list.failed()) {
    why = list.why();
    return false;
  }
  list.Rewind();
  while (list.Next(path)) check(path);
  if (list.failed()) {
    why = list.why();
    return false;
  }
  list.Rewind();
  return true;
}

}  // namespace quarv::cli
