// Where an asset's stored texels land in the image, derived from the rule one
// texel at a time with nothing shared with the exporter's unswizzle: for the
// tests and the fuzz target, which compare the two.
#pragma once

#include <cstdint>
#include <cstring>

namespace quarv::testkit {

// A counter (x, y) steps like one number whose bits alternate x0 y0 x1 y1
// ..., so it walks a Z curve through square blocks as wide as the shorter
// side. When the counter's coordinate across the shorter side has a bit in
// common with that side's length, the counter has left its block and
// restarts 0 across, at the column (or row) after the last texel placed.
// For powers of two that is "the block is full"; for other sides it is the
// rule as first written, and texels that land outside the image are
// dropped. Coordinates are 16 bits, as in a 32-bit code.
//
// Copies each 4-byte texel of `stored` (width * height of them, bottom row
// first) to its place in `rows` (top row first); places no texel reaches
// keep what they held.
inline void ReferenceUnswizzle(std::uint8_t* rows, const std::uint8_t* stored, std::uint32_t width,
                               std::uint32_t height) {
  const std::uint64_t count = std::uint64_t{width} * height;
  const bool wide = height < width;
  const int along = wide ? 0 : 1;  // index into {x, y} of the longer side
  const std::uint32_t across = (wide ? height : width) & 0xFFFF;
  std::uint32_t counter[2] = {0, 0};
  std::uint32_t previous[2] = {0, 0};
  for (std::uint64_t i = 0; i < count; ++i) {
    if ((counter[1 - along] & across) != 0) {
      counter[along] = (previous[along] + 1) & 0xFFFF;
      counter[1 - along] = 0;
    }
    previous[0] = counter[0];
    previous[1] = counter[1];
    const std::uint32_t x = counter[0], y = counter[1];
    if (x < width && y < height) {
      std::memcpy(rows + ((std::uint64_t{height} - 1 - y) * width + x) * 4, stored + i * 4, 4);
    }
    // Add one: the lowest clear bit, in the order x0 y0 x1 y1 ..., is set and
    // the set bits below it cleared; a carry out of the top is lost.
    for (int bit = 0; bit < 32; ++bit) {
      std::uint32_t& coordinate = counter[bit % 2];
      const std::uint32_t mask = std::uint32_t{1} << (bit / 2);
      if ((coordinate & mask) == 0) {
        coordinate |= mask;
        break;
      }
      coordinate &= ~mask;
    }
  }
}

}  // namespace quarv::testkit
