// Bytes already in memory, read as the exporter reads a file: for the tests,
// the fuzz target and the benchmarks, which drive the streaming scan without
// a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/input_file.h"
#include "platform/io_result.h"

namespace quarv::testkit {

class MemorySource final : public platform::ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  platform::IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override {
    if (offset > size_ || count > size_ - offset) return platform::IoResult::SourceEnded();
    if (count > 0) std::memcpy(into, data_ + offset, static_cast<std::size_t>(count));
    return platform::IoResult::Done();
  }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
};

}  // namespace quarv::testkit
