#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_body.h"
#include "image/bc_decoder.h"
#include "tools/reference_bc_decoder.h"

namespace quarv::fuzz {
namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// The input's first bytes choose the format, the width (1 to 64, cut to
// the blocks the input holds) and the band's rows; the rest is one row of
// blocks, copied to exactly its size so that a read too far is a sanitizer
// report. Both of the decoder's loops must give the reference's texels and
// leave the padding after each row alone.
void ExerciseDecoder(const std::uint8_t* data, std::size_t size) {
  if (size < 3 + 8) return;
  const BlockFormat format = data[0] & 1 ? BlockFormat::kBc3 : BlockFormat::kBc1;
  const std::size_t blockBytes = BlockBytes(format);
  const std::size_t fit = (size - 3) / blockBytes;
  if (fit == 0) return;
  std::uint32_t width = 1 + data[1] % 64;
  if (BlocksAlong(width) > fit) width = static_cast<std::uint32_t>(fit * kBlockSide);
  const std::uint32_t rows = 1 + data[2] % 4;
  const std::size_t rowBytes = BlockRowBytes(format, width);
  std::unique_ptr<std::uint8_t[]> blocks(new std::uint8_t[rowBytes]);
  std::memcpy(blocks.get(), data + 3, rowBytes);

  const std::size_t stride = std::size_t{width} * 4 + (data[0] >> 1 & 7);
  const std::size_t bytes = (rows - 1) * stride + std::size_t{width} * 4;
  std::unique_ptr<std::uint8_t[]> reference(new std::uint8_t[bytes]);
  std::memset(reference.get(), 0xA5, bytes);
  testkit::ReferenceDecodeBlockRow(format == BlockFormat::kBc3, blocks.get(), width, rows, reference.get(), stride);
  for (auto decode : {DecodeBlockRow, DecodeBlockRowPortable}) {
    std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[bytes]);
    std::memset(band.get(), 0xA5, bytes);
    decode(format, blocks.get(), width, rows, band.get(), stride);
    Check(std::memcmp(band.get(), reference.get(), bytes) == 0);
  }
}

}  // namespace quarv::fuzz
