// Large blocks of bytes that may fail to be had.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quarv::platform {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// A block of `size` bytes that the caller fills; nullptr when memory is short.
// Large blocks are placed so the system can back them with huge pages, which
// spares thousands of page faults when a big texture is read into one.
Buffer AllocateBuffer(std::uint64_t size);

}  // namespace quarv::platform
