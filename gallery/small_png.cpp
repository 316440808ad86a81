#include "gallery/small_png.h"

#include <libdeflate.h>

#include <cstring>

#include "platform/buffer.h"
#include "platform/pending_file.h"
#include "platform/scratch_pool.h"

namespace quarv {
namespace {

void PutBe32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// A chunk's length, type and CRC around `size` bytes of data already at
// at + 8: `at` is where the chunk begins.
std::uint8_t* CloseChunk(std::uint8_t* at, const char (&type)[5], std::size_t size) {
  PutBe32(at, static_cast<std::uint32_t>(size));
  std::memcpy(at + 4, type, 4);
  PutBe32(at + 8 + size, static_cast<std::uint32_t>(libdeflate_crc32(0, at + 4, size + 4)));
  return at + 12 + size;
}

// A compressor and buffers, kept from one file to the next: each file then
// costs no allocation, and the memory is already the process's.
class Scratch {
 public:
  ~Scratch() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
  }

  libdeflate_compressor* compressor() {
    if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(1);
    return compressor_;
  }

  platform::HeldBuffers<2> buffers;  // kept apart
  Scratch* next = nullptr;           // in the pool

 private:
  libdeflate_compressor* compressor_ = nullptr;
};

}  // namespace

platform::IoResult WriteSmallPng(const std::string& outputPath, std::uint32_t width, std::uint32_t height,
                                 const RowBands& bands, PngRowFilter filter) {
  const std::uint64_t texelCount = std::uint64_t{width} * height;
  if (width == 0 || height == 0 || texelCount > kMostSmallPngTexels || bands.bandRows == 0) {
    return platform::IoResult::Failed(Error::kBadImage);
  }
  const platform::BorrowedScratch<Scratch> borrowed;
  if (borrowed.get() == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  Scratch& scratch = *borrowed.get();
  libdeflate_compressor* compressor = scratch.compressor();
  // Each row as the file holds it: its filter byte, then its texels. They
  // come in as RGBA and are made RGB and filtered in place.
  const std::size_t stride = std::size_t{width} * 4;
  const std::size_t rgbaRowBytes = 1 + stride;
  std::uint8_t* raw = scratch.buffers.Get(0, rgbaRowBytes * height);
  if (compressor == nullptr || raw == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  std::uint8_t alpha = 0xFF;  // whether any texel is less than opaque
  for (std::uint32_t first = 0; first < height; first += bands.bandRows) {
    const std::uint32_t count = height - first < bands.bandRows ? height - first : bands.bandRows;
    const std::uint8_t* band = bands.rows(bands.context, first, count);
    if (band == nullptr) return platform::IoResult::SourceEnded();
    for (std::uint32_t r = 0; r < count; ++r) {
      std::uint8_t* row = raw + (first + r) * rgbaRowBytes;
      row[0] = static_cast<std::uint8_t>(filter);
      std::memcpy(row + 1, band + r * stride, stride);
      for (std::size_t i = 4; i <= stride; i += 4) alpha &= row[i];
    }
  }
  const std::size_t channels = alpha == 0xFF ? 3 : 4;
  const std::size_t rowBytes = 1 + std::size_t{width} * channels;
  const std::size_t rawBytes = rowBytes * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* to = raw + y * rowBytes;
    if (channels == 3) {
      // Forward, each byte to a place no later than its own: nothing is
      // overwritten before it is moved.
      const std::uint8_t* from = raw + y * rgbaRowBytes;
      to[0] = from[0];
      for (std::uint32_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < 3; ++c) to[1 + x * 3 + c] = from[1 + x * 4 + c];
      }
    }
    // Sub takes from each byte the same channel's byte of the texel before.
    if (filter == PngRowFilter::kSub) {
      for (std::size_t i = rowBytes - 1; i > channels; --i) to[i] = static_cast<std::uint8_t>(to[i] - to[i - channels]);
    }
  }

  // Signature, IHDR, IDAT, IEND, made in one block and written at once.
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  constexpr std::size_t kHeaderChunk = 12 + 13;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rawBytes);
  std::uint8_t* file = scratch.buffers.Get(1, sizeof kSignature + kHeaderChunk + 12 + bound + 12);
  if (file == nullptr) return platform::IoResult::Failed(Error::kNoMemory);
  std::memcpy(file, kSignature, sizeof kSignature);
  std::uint8_t* at = file + sizeof kSignature;
  std::uint8_t* ihdr = at + 8;
  PutBe32(ihdr, width);
  PutBe32(ihdr + 4, height);
  ihdr[8] = 8;                         // bits a channel
  ihdr[9] = channels == 3 ? 2 : 6;     // colour type: RGB, RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  at = CloseChunk(at, "IHDR", 13);
  const std::size_t packed = libdeflate_zlib_compress(compressor, raw, rawBytes, at + 8, bound);
  if (packed == 0) return platform::IoResult::Failed(Error::kBadImage);  // the bound is the library's own
  at = CloseChunk(at, "IDAT", packed);
  at = CloseChunk(at, "IEND", 0);
  const std::size_t total = static_cast<std::size_t>(at - file);

  platform::PendingFile out(outputPath);
  if (out.stream() == nullptr) return out.Publish();
  if (std::fwrite(file, 1, total, out.stream()) != total) {
    out.Fail(platform::IoResult::Failed(platform::LastStreamError()));
  }
  return out.Publish();
}

}  // namespace quarv
