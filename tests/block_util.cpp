/*
 * Makes block-compressed test data and checks decoder output against it. MixedBlocks draws random
 * blocks, then forces their endpoint order so both modes of each part occur. OpaqueBlocks starts
 * from those same blocks and rewrites each one so every texel decodes opaque. DecodeLevel feeds a
 * level through DecodeBlockRow. StandardDds and FixedDds put one of two headers before the blocks
 * through WithHeader, and CompareWithinOne reports the first byte that is past its tolerance.
 */
#include "tests/block_util.h"

#include <cstdlib>
#include <random>
#include <utility>

#include "image/dds_writer.h"

namespace quarv::test {

Bytes MixedBlocks(BlockFormat format, std::uint32_t width, std::uint32_t height, unsigned seed) {
  const std::uint64_t blocks = BlockLevelBytes(format, width, height) / BlockBytes(format);
  std::mt19937 random(seed);
  Bytes out;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    std::uint8_t b[16];
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
    // BC3 blocks carry their alpha part in the first 8 bytes, so the colour endpoints start at
    // byte 8.
    std::uint8_t* colour = format == BlockFormat::kBc1 ? b : b + 8;
    const auto c0 = static_cast<std::uint32_t>(colour[0] | colour[1] << 8);
    const auto c1 = static_cast<std::uint32_t>(colour[2] | colour[3] << 8);
    const bool wantFour = i % 2 == 0;
    // Swapping the two byte pairs swaps the endpoints: even blocks end with color0 > color1, odd
    // ones with color0 <= color1.
    if ((c0 > c1) != wantFour) {
      std::swap(colour[0], colour[2]);
      std::swap(colour[1], colour[3]);
    }
    // Blocks 1, 6, 11 and so on get color1 = color0; block 6 is even, so this overrides the
    // four-colour order just set.
    if (i % 5 == 1) {
      colour[2] = colour[0];
      colour[3] = colour[1];
    }
    if (format == BlockFormat::kBc3) {
      // The alpha mode flips every second block (blocks 0 and 1 eight-step, 2 and 3 six-step)
      // while the colour order flips every block, so all four pairings occur.
      const bool wantEight = (i / 2) % 2 == 0;
      if ((b[0] > b[1]) != wantEight) std::swap(b[0], b[1]);
      // Blocks 3, 10, 17 and so on get equal alpha endpoints.
      if (i % 7 == 3) b[1] = b[0];  // equal: six steps
    }
    out.insert(out.end(), b, b + BlockBytes(format));
  }
  return out;
}

Bytes OpaqueBlocks(BlockFormat format, std::uint32_t width, std::uint32_t height, unsigned seed) {
  Bytes blocks = MixedBlocks(format, width, height, seed);
  for (std::size_t at = 0; at < blocks.size(); at += BlockBytes(format)) {
    if (format == BlockFormat::kBc1) {
      blocks[at + 1] |= 0x80;  // color0 >= 0x8000 > color1
      blocks[at + 3] &= 0x7F;
    } else {
      blocks[at] = blocks[at + 1] = 255;
      for (int i = 2; i < 8; ++i) blocks[at + i] = 0;
    }
  }
  return blocks;
}

Bytes DecodeLevel(BlockFormat format, const Bytes& blocks, std::uint32_t width, std::uint32_t height) {
  // Every byte starts at 0xCD, so texels the decoder never writes stand out in a comparison.
  Bytes texels(std::size_t{width} * height * 4, 0xCD);
  const std::uint64_t rowBytes = BlockRowBytes(format, width);
  for (std::uint32_t by = 0; by * 4 < height; ++by) {
    // The last block row may be short: height 6 gives 4 rows for by = 0 and 2 for by = 1.
    const std::uint32_t rows = height - by * 4 < 4 ? height - by * 4 : 4;
    DecodeBlockRow(format, blocks.data() + by * rowBytes, width, rows, texels.data() + std::size_t{by} * 4 * width * 4,
                   std::size_t{width} * 4);
  }
  return texels;
}

namespace {

Bytes WithHeader(const DdsHeader& header, const Bytes& blocks) {
  Bytes file(kDdsHeaderSize + blocks.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(blocks.begin(), blocks.end(), file.begin() + kDdsHeaderSize);
  return file;
}

}  // namespace

Bytes StandardDds(BlockFormat format, std::uint32_t width, std::uint32_t height, const Bytes& blocks) {
  return WithHeader(EncodeStandardDdsHeader(width, height, format, blocks.size()), blocks);
}

Bytes FixedDds(BlockFormat format, std::uint32_t width, std::uint32_t height, const Bytes& blocks) {
  const char* fourCC = format == BlockFormat::kBc1 ? "DXT1" : "DXT5";
  return WithHeader(EncodeDdsHeader(width, height, reinterpret_cast<const std::uint8_t*>(fourCC)), blocks);
}

std::string CompareWithinOne(const Bytes& ours, const Bytes& theirs, std::uint32_t width) {
  if (ours.size() != theirs.size()) {
    return "sizes differ: " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const bool alpha = i % 4 == 3;
    const int difference = std::abs(int{ours[i]} - int{theirs[i]});
    if (alpha ? difference != 0 : difference > 1) {
      // With width 4, byte 23 is texel 5 and is reported as alpha at 1,1.
      const std::size_t texel = i / 4;
      return std::string(alpha ? "alpha" : "channel " + std::to_string(i % 4)) + " at " +
             std::to_string(texel % width) + "," + std::to_string(texel / width) + ": " + std::to_string(ours[i]) +
             " and " + std::to_string(theirs[i]);
    }
  }
  return {};
}

}  // namespace quarv::test
