// The one answer of every read, copy and write of the platform layer.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace quarv::platform {

struct IoResult {
  Error error = Error::kNone;
  int system = 0;           // the system's error number behind it, where it gave one
  std::uint64_t bytes = 0;  // of a published file: its size

  bool ok() const { return error == Error::kNone; }
  static IoResult Done() { return {}; }
  // The source held fewer bytes than it said (it shrank).
  static IoResult SourceEnded() { return {Error::kInputShrank, 0, 0}; }
  static IoResult Failed(Error error, int system = 0) { return {error, system, 0}; }
};

}  // namespace quarv::platform
