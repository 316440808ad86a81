// The block decoder as it was before it worked on whole blocks at a time:
// one texel at a time, straight from the rule, with nothing shared with
// image/bc_decoder.cpp. For the tests and the fuzz target, which hold the
// decoder to the same texels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarv::testkit {

// Texel (x, y) of the BC1 ("DXT1") or, with `bc3`, BC3 ("DXT5") block at
// `block` as red, green, blue, alpha into `rgba`.
inline void ReferenceDecodeTexel(bool bc3, const std::uint8_t* block, std::uint32_t x, std::uint32_t y,
                                 std::uint8_t rgba[4]) {
  const std::uint8_t* colour = bc3 ? block + 8 : block;
  const std::uint32_t c[2] = {colour[0] | std::uint32_t{colour[1]} << 8, colour[2] | std::uint32_t{colour[3]} << 8};
  std::uint32_t e[2][3];
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t r = c[i] >> 11, g = (c[i] >> 5) & 63, b = c[i] & 31;
    e[i][0] = r << 3 | r >> 2;  // 5 and 6 bits widen by repeating their top bits
    e[i][1] = g << 2 | g >> 4;
    e[i][2] = b << 3 | b >> 2;
  }
  const std::uint32_t texel = y * 4 + x;
  const std::uint32_t index = (colour[4 + y] >> (2 * x)) & 3;
  const bool fourColour = bc3 || c[0] > c[1];
  for (int ch = 0; ch < 3; ++ch) {
    const std::uint32_t a = e[0][ch], b = e[1][ch];
    std::uint32_t v = 0;
    if (index == 0) v = a;
    if (index == 1) v = b;
    if (index == 2) v = fourColour ? (2 * a + b + 1) / 3 : (a + b + 1) / 2;
    if (index == 3) v = fourColour ? (a + 2 * b + 1) / 3 : 0;
    rgba[ch] = static_cast<std::uint8_t>(v);
  }
  rgba[3] = fourColour || index != 3 ? 255 : 0;
  if (!bc3) return;

  // Alpha: the texel's 3-bit index starts at bit 3 * texel of the 48 bits
  // after the two endpoints, least significant byte first.
  std::uint32_t alphaIndex = 0;
  for (std::uint32_t bit = 0; bit < 3; ++bit) {
    const std::uint32_t at = 3 * texel + bit;
    alphaIndex |= ((block[2 + at / 8] >> (at % 8)) & 1u) << bit;
  }
  const std::uint32_t a0 = block[0], a1 = block[1];
  std::uint32_t alpha;
  if (alphaIndex == 0) {
    alpha = a0;
  } else if (alphaIndex == 1) {
    alpha = a1;
  } else if (a0 > a1) {
    alpha = ((8 - alphaIndex) * a0 + (alphaIndex - 1) * a1) / 7;
  } else if (alphaIndex < 6) {
    alpha = ((6 - alphaIndex) * a0 + (alphaIndex - 1) * a1) / 5;
  } else {
    alpha = alphaIndex == 6 ? 0 : 255;
  }
  rgba[3] = static_cast<std::uint8_t>(alpha);
}

// The texels of a row of blocks, as DecodeBlockRow lays them out.
inline void ReferenceDecodeBlockRow(bool bc3, const std::uint8_t* blocks, std::uint32_t width, std::uint32_t rowCount,
                                    std::uint8_t* rgba, std::size_t stride) {
  for (std::uint32_t y = 0; y < rowCount; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      ReferenceDecodeTexel(bc3, blocks + std::size_t{x / 4} * (bc3 ? 16 : 8), x % 4, y, rgba + y * stride + x * 4);
    }
  }
}

}  // namespace quarv::testkit
