// Internal to the platform layer: once a regular file is open and its size
// known, both platforms fill the copy the same way; only the read call differs.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

namespace quarv::platform {

// readAtMost(into, count) answers the bytes read, 0 at the end of the file,
// or a negative number on error.
template <class ReadAtMost>
ReadStatus ReadWhole(std::uint64_t size, ReadAtMost readAtMost, FileCopy& out) {
  if (size > SIZE_MAX) return ReadStatus::kIncomplete;
  Buffer bytes;
  if (size > 0) {
    bytes = AllocateBuffer(size, false);
    if (bytes == nullptr) return ReadStatus::kIncomplete;
  }
  for (std::uint64_t got = 0; got < size;) {
    // Neither system moves much more than 2 GiB in one call.
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - got, 1u << 30));
    const long long n = readAtMost(bytes.get() + got, chunk);
    if (n <= 0) return ReadStatus::kIncomplete;  // an error, or the file shrank under us
    got += static_cast<std::uint64_t>(n);
  }
  out.bytes = std::move(bytes);
  out.size = size;
  return ReadStatus::kOk;
}

}  // namespace quarv::platform
