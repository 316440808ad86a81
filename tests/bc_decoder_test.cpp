// The block decoder against the plain texel-by-texel decoder it replaced
// (tools/reference_bc_decoder.h), both its SSE2 loop and its portable one.
// Every formula is exact in both (the divisions by 3, 5 and 7 by multiplies
// proven exact for their ranges), so the texels must be equal, not merely
// within 1.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "image/bc_decoder.h"
#include "tests/block_util.h"
#include "tools/reference_bc_decoder.h"

namespace quarv {
namespace {

using test::Bytes;

using RowDecoder = void (*)(BlockFormat, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint8_t*, std::size_t);

struct Decoder {
  const char* name;
  RowDecoder decode;
};
const Decoder kDecoders[] = {{"DecodeBlockRow", DecodeBlockRow}, {"DecodeBlockRowPortable", DecodeBlockRowPortable}};

// Decodes the level row of blocks by row of blocks into rows with 8 bytes of
// padding after each, which must keep their filler, and says where the first
// texel differs from the reference's, or "" when none does.
std::string CompareLevel(const Decoder& decoder, BlockFormat format, const Bytes& blocks, std::uint32_t width,
                         std::uint32_t height) {
  const bool bc3 = format == BlockFormat::kBc3;
  const std::size_t stride = std::size_t{width} * 4 + 8;
  const std::uint64_t rowBytes = BlockRowBytes(format, width);
  for (std::uint32_t by = 0; by < BlocksAlong(height); ++by) {
    const std::uint32_t rows = height - by * 4 < 4 ? height - by * 4 : 4;
    Bytes ours(4 * stride, 0xCD), theirs(4 * stride, 0xCD);
    decoder.decode(format, blocks.data() + by * rowBytes, width, rows, ours.data(), stride);
    testkit::ReferenceDecodeBlockRow(bc3, blocks.data() + by * rowBytes, width, rows, theirs.data(), stride);
    for (std::size_t at = 0; at < ours.size(); ++at) {
      if (ours[at] == theirs[at]) continue;
      const std::size_t y = at / stride, x = at % stride / 4;
      return std::string(decoder.name) + ": texel (" + std::to_string(x) + ", " + std::to_string(by * 4 + y) +
             ") channel " + std::to_string(at % 4) + " is " + std::to_string(ours[at]) + ", the reference's " +
             std::to_string(theirs[at]) + " (block " + std::to_string(x / 4) + " of row " + std::to_string(by) + ")";
    }
  }
  return "";
}

// Random blocks of every mode (MixedBlocks: BC1 four- and three-colour with
// transparent black, equal endpoints among them; BC3 alpha of eight and six
// steps, equal endpoints among them) at sides that end in partial blocks
// and bands of 1 to 4 rows, and sides of whole blocks that take the direct
// path only.
TEST(BcDecoder, EqualsTheReferenceOnFuzzedBlocks) {
  struct Side {
    std::uint32_t width, height;
  };
  const Side sides[] = {{1, 1}, {2, 3}, {3, 2}, {5, 7}, {4, 4}, {37, 23}, {64, 64}, {256, 130}, {1021, 6}};
  for (const Decoder& decoder : kDecoders) {
    for (const BlockFormat format : {BlockFormat::kBc1, BlockFormat::kBc3}) {
      unsigned seed = 1;
      for (const Side side : sides) {
        const Bytes blocks = test::MixedBlocks(format, side.width, side.height, seed++);
        EXPECT_EQ(CompareLevel(decoder, format, blocks, side.width, side.height), "")
            << (format == BlockFormat::kBc1 ? "BC1 " : "BC3 ") << side.width << " x " << side.height;
      }
    }
  }
}

// Every pair of alpha endpoints (both modes, equal ones in six steps) with
// every index, and every pair of values of each colour channel, in blocks
// whose texels take every index: the multiplies that stand for divisions
// must be exact over all of them. BC3's colour is four-colour whatever the
// order; the same blocks as BC1 give its three-colour mode wherever the
// first endpoint is not the larger.
TEST(BcDecoder, EqualsTheReferenceForEveryEndpointPair) {
  const std::uint32_t count = 256 * 256;
  Bytes bc3(std::size_t{count} * 16), bc1(std::size_t{count} * 8);
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint8_t* block = bc3.data() + std::size_t{k} * 16;
    block[0] = static_cast<std::uint8_t>(k & 0xFF);
    block[1] = static_cast<std::uint8_t>(k >> 8);
    std::uint64_t alphaIndices = 0;
    for (std::uint32_t t = 0; t < 16; ++t) alphaIndices |= std::uint64_t{(t + k) % 8} << (3 * t);
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(alphaIndices >> (8 * i));
    // Green pairs run through all 4096 with i, red's and blue's through all
    // 1024 of theirs.
    const std::uint32_t i = k % 4096;
    const std::uint32_t c0 = (i & 31) << 11 | (i & 63) << 5 | ((i >> 2) & 31);
    const std::uint32_t c1 = ((i >> 5) & 31) << 11 | (i >> 6) << 5 | ((i >> 7) & 31);
    const bool swap = k / 4096 % 2 == 1;  // each pair in both orders
    const std::uint32_t first = swap ? c1 : c0, second = swap ? c0 : c1;
    std::uint32_t indices = 0;
    for (std::uint32_t t = 0; t < 16; ++t) indices |= ((t + k) % 4) << (2 * t);
    const std::uint8_t colour[8] = {static_cast<std::uint8_t>(first),         static_cast<std::uint8_t>(first >> 8),
                                    static_cast<std::uint8_t>(second),        static_cast<std::uint8_t>(second >> 8),
                                    static_cast<std::uint8_t>(indices),       static_cast<std::uint8_t>(indices >> 8),
                                    static_cast<std::uint8_t>(indices >> 16), static_cast<std::uint8_t>(indices >> 24)};
    std::copy(colour, colour + 8, block + 8);
    std::copy(colour, colour + 8, bc1.data() + std::size_t{k} * 8);
  }
  // 256 blocks a row, 256 rows of blocks.
  for (const Decoder& decoder : kDecoders) {
    EXPECT_EQ(CompareLevel(decoder, BlockFormat::kBc3, bc3, 1024, 1024), "");
    EXPECT_EQ(CompareLevel(decoder, BlockFormat::kBc1, bc1, 1024, 1024), "");
  }
}

}  // namespace
}  // namespace quarv
