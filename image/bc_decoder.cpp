#include "image/bc_decoder.h"

#include <cstring>

namespace quarv {
namespace {

std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The 48 bits of BC3's sixteen 3-bit alpha indices, texel 0 lowest.
std::uint64_t Le48(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A colour block's four palette entries, RGBA each. BC1 leaves the choice
// of mode to the endpoints' order; BC3's colour block is always four-colour.
void ColourPalette(const std::uint8_t* block, bool fourColourAlways, std::uint8_t palette[16]) {
  const std::uint32_t c0 = Le16(block);
  const std::uint32_t c1 = Le16(block + 2);
  const std::uint32_t e[2][3] = {
      {(c0 >> 11) << 3 | (c0 >> 13), ((c0 >> 5) & 0x3F) << 2 | ((c0 >> 9) & 0x3), (c0 & 0x1F) << 3 | ((c0 >> 2) & 0x7)},
      {(c1 >> 11) << 3 | (c1 >> 13), ((c1 >> 5) & 0x3F) << 2 | ((c1 >> 9) & 0x3), (c1 & 0x1F) << 3 | ((c1 >> 2) & 0x7)},
  };
  const bool fourColour = fourColourAlways || c0 > c1;
  for (int ch = 0; ch < 3; ++ch) {
    const std::uint32_t a = e[0][ch], b = e[1][ch];
    palette[ch] = static_cast<std::uint8_t>(a);
    palette[4 + ch] = static_cast<std::uint8_t>(b);
    if (fourColour) {
      palette[8 + ch] = static_cast<std::uint8_t>((2 * a + b + 1) / 3);
      palette[12 + ch] = static_cast<std::uint8_t>((a + 2 * b + 1) / 3);
    } else {
      palette[8 + ch] = static_cast<std::uint8_t>((a + b + 1) / 2);
      palette[12 + ch] = 0;  // transparent black
    }
  }
  palette[3] = palette[7] = palette[11] = 255;
  palette[15] = fourColour ? 255 : 0;
}

void AlphaPalette(const std::uint8_t* block, std::uint8_t alpha[8]) {
  const std::uint32_t a0 = block[0], a1 = block[1];
  alpha[0] = static_cast<std::uint8_t>(a0);
  alpha[1] = static_cast<std::uint8_t>(a1);
  if (a0 > a1) {
    for (std::uint32_t i = 2; i < 8; ++i) alpha[i] = static_cast<std::uint8_t>(((8 - i) * a0 + (i - 1) * a1) / 7);
  } else {
    for (std::uint32_t i = 2; i < 6; ++i) alpha[i] = static_cast<std::uint8_t>(((6 - i) * a0 + (i - 1) * a1) / 5);
    alpha[6] = 0;
    alpha[7] = 255;
  }
}

// The texel columns of block `bx` inside the image.
std::uint32_t ColumnsOf(std::uint32_t bx, std::uint32_t width) {
  const std::uint32_t left = width - bx * kBlockSide;
  return left < kBlockSide ? left : kBlockSide;
}

}  // namespace

void DecodeBlockRow(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                    std::uint8_t* rgba, std::size_t stride) {
  const std::uint32_t across = BlocksAlong(width);
  const bool bc3 = format == BlockFormat::kBc3;
  const std::size_t blockBytes = BlockBytes(format);
  for (std::uint32_t bx = 0; bx < across; ++bx) {
    const std::uint8_t* block = blocks + bx * blockBytes;
    const std::uint8_t* colour = bc3 ? block + 8 : block;
    std::uint8_t palette[16];
    ColourPalette(colour, bc3, palette);
    std::uint32_t indices = Le32(colour + 4);
    std::uint8_t alpha[8];
    std::uint64_t alphaIndices = 0;
    if (bc3) {
      AlphaPalette(block, alpha);
      alphaIndices = Le48(block + 2);
    }
    const std::uint32_t columns = ColumnsOf(bx, width);
    std::uint8_t* origin = rgba + std::size_t{bx} * kBlockSide * 4;
    for (std::uint32_t y = 0; y < rowCount; ++y) {
      std::uint8_t* to = origin + y * stride;
      for (std::uint32_t x = 0; x < columns; ++x) {
        const std::uint32_t shift = y * kBlockSide + x;
        std::memcpy(to + x * 4, palette + ((indices >> (2 * shift)) & 3) * 4, 4);
        if (bc3) to[x * 4 + 3] = alpha[(alphaIndices >> (3 * shift)) & 7];
      }
    }
  }
}

bool BlockRowIsOpaque(BlockFormat format, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount) {
  const std::uint32_t across = BlocksAlong(width);
  for (std::uint32_t bx = 0; bx < across; ++bx) {
    const std::uint32_t columns = ColumnsOf(bx, width);
    if (format == BlockFormat::kBc1) {
      const std::uint8_t* block = blocks + std::size_t{bx} * 8;
      if (Le16(block) > Le16(block + 2)) continue;  // four-colour mode: never transparent
      const std::uint32_t indices = Le32(block + 4);
      for (std::uint32_t y = 0; y < rowCount; ++y) {
        for (std::uint32_t x = 0; x < columns; ++x) {
          if (((indices >> (2 * (y * kBlockSide + x))) & 3) == 3) return false;
        }
      }
    } else {
      const std::uint8_t* block = blocks + std::size_t{bx} * 16;
      std::uint8_t alpha[8];
      AlphaPalette(block, alpha);
      const std::uint64_t indices = Le48(block + 2);
      for (std::uint32_t y = 0; y < rowCount; ++y) {
        for (std::uint32_t x = 0; x < columns; ++x) {
          if (alpha[(indices >> (3 * (y * kBlockSide + x))) & 7] != 255) return false;
        }
      }
    }
  }
  return true;
}

}  // namespace quarv
