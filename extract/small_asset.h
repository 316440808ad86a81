// A small file read once, whole, for the scan and what follows it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <utility>

#include "extract/scan.h"
#include "platform/buffer.h"
#include "platform/input_file.h"
#include "platform/pending_file.h"

namespace quarv {

// The scan's first read covers a file of up to this size whole.
inline constexpr std::uint64_t kReadWhole = kFirstScanChunkSize;

// A small asset read once, whole: the magic, the scan and the size word come
// from that one read (the scan would read those bytes anyway), and its
// texture is written from memory rather than copied again from the file.
// A larger one, or one for which memory is short, is read as it goes.
class SmallAsset final : public platform::ByteSource {
 public:
  explicit SmallAsset(platform::InputFile& file) : file_(file) {
    if (file.Size() > kReadWhole) return;
    platform::Buffer bytes = platform::AllocateBuffer(file.Size());
    if (bytes == nullptr) return;
    // Failed, the file could not be read to its size: every read then says so.
    whole_ = file.Read(0, bytes.get(), file.Size()).ok();
    bytes_ = std::move(bytes);
  }

  std::uint64_t Size() const override { return file_.Size(); }

  platform::IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override {
    if (bytes_ == nullptr) return file_.Read(offset, into, count);
    if (!Holds(offset, count)) return platform::IoResult::SourceEnded();
    std::copy_n(bytes_.get() + offset, count, into);
    return platform::IoResult::Done();
  }

  platform::IoResult CopyTo(std::uint64_t offset, std::uint64_t length, platform::PendingFile& out) override {
    if (bytes_ == nullptr) return file_.CopyTo(offset, length, out);
    if (!Holds(offset, length)) return platform::IoResult::SourceEnded();
    if (std::fwrite(bytes_.get() + offset, 1, length, out.stream()) != length) {
      return platform::IoResult::Failed(platform::LastStreamError());
    }
    return platform::IoResult::Done();
  }

 private:
  bool Holds(std::uint64_t offset, std::uint64_t count) const {
    return whole_ && offset <= Size() && count <= Size() - offset;
  }

  platform::InputFile& file_;
  platform::Buffer bytes_;
  bool whole_ = false;
};

}  // namespace quarv
