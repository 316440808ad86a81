// The yardstick of the block decoder: a decoder written the way the fastest
// public single-block decoders are, a block at a time with no tables and
// few branches: the block read as one little-endian word, its four colours
// packed into 32-bit words, sixteen look-ups by shifted indices straight
// into the output; a BC3 block's colour written first, its alpha then laid
// over byte by byte. The same rounding as the tool's decoder, so their
// outputs are equal and the benchmark times the same work.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarv::bench {

inline std::uint64_t ReferenceLe64(const std::uint8_t* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24 |
         std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 | std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// Red, green, blue, alpha as a word whose bytes in memory are in that order.
inline std::uint32_t ReferencePack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  if constexpr (std::endian::native == std::endian::little) return r | g << 8 | b << 16 | a << 24;
  return r << 24 | g << 16 | b << 8 | a;
}

inline void ReferenceColourBlock(const std::uint8_t* block, std::uint8_t* out, std::size_t stride, bool fourAlways) {
  const std::uint64_t bits = ReferenceLe64(block);
  const auto c0 = static_cast<std::uint32_t>(bits & 0xFFFF);
  const auto c1 = static_cast<std::uint32_t>((bits >> 16) & 0xFFFF);
  const std::uint32_t r0 = (c0 >> 11) << 3 | c0 >> 13, g0 = ((c0 >> 5) & 63) << 2 | ((c0 >> 9) & 3),
                      b0 = (c0 & 31) << 3 | ((c0 >> 2) & 7);
  const std::uint32_t r1 = (c1 >> 11) << 3 | c1 >> 13, g1 = ((c1 >> 5) & 63) << 2 | ((c1 >> 9) & 3),
                      b1 = (c1 & 31) << 3 | ((c1 >> 2) & 7);
  std::uint32_t colours[4];
  colours[0] = ReferencePack(r0, g0, b0, 255);
  colours[1] = ReferencePack(r1, g1, b1, 255);
  if (fourAlways || c0 > c1) {
    colours[2] = ReferencePack((2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3, 255);
    colours[3] = ReferencePack((r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3, 255);
  } else {
    colours[2] = ReferencePack((r0 + r1 + 1) / 2, (g0 + g1 + 1) / 2, (b0 + b1 + 1) / 2, 255);
    colours[3] = 0;
  }
  auto indices = static_cast<std::uint32_t>(bits >> 32);
  for (int y = 0; y < 4; ++y) {
    std::uint8_t* row = out + y * stride;
    for (int x = 0; x < 4; ++x) {
      std::memcpy(row + x * 4, &colours[indices & 3], 4);
      indices >>= 2;
    }
  }
}

inline void ReferenceAlphaBlock(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  const std::uint64_t bits = ReferenceLe64(block);
  const auto a0 = static_cast<std::uint32_t>(bits & 0xFF), a1 = static_cast<std::uint32_t>((bits >> 8) & 0xFF);
  std::uint8_t alpha[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1), 0, 0, 0, 0, 0, 255};
  // Step i of the way from a0 to a1: seven steps, or five with 0 and 255
  // after them.
  const std::uint32_t steps = a0 > a1 ? 7 : 5;
  for (std::uint32_t i = 1; i < steps; ++i) {
    alpha[1 + i] = static_cast<std::uint8_t>(((steps - i) * a0 + i * a1) / steps);
  }
  std::uint64_t indices = bits >> 16;
  for (int y = 0; y < 4; ++y) {
    std::uint8_t* row = out + y * stride + 3;
    for (int x = 0; x < 4; ++x) {
      row[x * 4] = alpha[indices & 7];
      indices >>= 3;
    }
  }
}

// One 4 x 4 block into `out`, rows `stride` bytes apart.
inline void ReferenceDecodeBc1(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  ReferenceColourBlock(block, out, stride, false);
}
inline void ReferenceDecodeBc3(const std::uint8_t* block, std::uint8_t* out, std::size_t stride) {
  ReferenceColourBlock(block + 8, out, stride, true);
  ReferenceAlphaBlock(block, out, stride);
}

}  // namespace quarv::bench
