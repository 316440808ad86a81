// The one answer of every read, copy and write of the platform layer.
#pragma once

#include <cstdint>

namespace quarv::platform {

// Why reading, copying or writing stopped short. The first program only says
// "not written"; a front end that explains failures says which.
enum class Fault : std::uint8_t {
  kNone,
  kNoSpace,         // the device is full (or a quota is reached)
  kTooLarge,        // a file-size limit, or the file system's largest file
  kReadOnlyOutput,  // the older output may not be written by this user
  kAccessDenied,    // the output's folder may not be written
  kNoFolder,        // the output's folder does not exist
  kInUse,           // another process holds the output open (Windows)
  kShortNameOfOther,  // the output's name is another file's 8.3 short name (Windows)
  kOutputIsFolder,  // a folder holds the output's name
  kInterrupted,     // the process is stopping on a signal or a console close
  kNoMemory,
  kTooManyFiles,    // the process or the system ran out of descriptors
  kBadImage,        // the image encoder refused (its own message is on stderr)
  kOther,
};

enum class IoStatus : std::uint8_t {
  kDone,
  kSourceEnded,  // the source held fewer bytes than it said (it shrank)
  kWriteFailed,
};

// The one answer of every read, copy and write below.
struct IoResult {
  IoStatus status = IoStatus::kDone;
  Fault fault = Fault::kNone;
  std::uint64_t bytes = 0;  // of a published file: its size

  bool ok() const { return status == IoStatus::kDone; }
  static IoResult Done() { return {}; }
  static IoResult SourceEnded() { return {IoStatus::kSourceEnded, Fault::kNone, 0}; }
  static IoResult Failed(Fault fault) { return {IoStatus::kWriteFailed, fault, 0}; }
};

}  // namespace quarv::platform
