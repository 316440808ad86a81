#include "image/morton.h"

#include <cstring>

namespace quarv {

std::uint32_t MortonSpread(std::uint32_t v) {
  v &= 0xFFFF;
  v = (v | v << 8) & 0x00FF00FF;
  v = (v | v << 4) & 0x0F0F0F0F;
  v = (v | v << 2) & 0x33333333;
  v = (v | v << 1) & 0x55555555;
  return v;
}

std::uint32_t MortonCompact(std::uint32_t c) {
  c &= 0x55555555;
  c = (c | c >> 1) & 0x33333333;
  c = (c | c >> 2) & 0x0F0F0F0F;
  c = (c | c >> 4) & 0x00FF00FF;
  c = (c | c >> 8) & 0xFFFF;
  return c;
}

void UnswizzleMorton(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                     std::uint32_t height) {
  const std::uint64_t count = std::uint64_t{width} * height;
  // The code interleaves x and y over a square block as wide as the shorter
  // side; when it overflows that block it restarts at the next block along
  // the longer side.
  const bool wide = height < width;
  const std::uint32_t shorter = wide ? height : width;
  const std::uint32_t limit = MortonSpread(shorter) << (wide ? 1 : 0);
  std::uint32_t code = 0;
  std::uint32_t x = 0, y = 0;
  for (std::uint64_t i = 0; i < count; ++i, ++code) {
    if ((code & limit) != 0) {
      code = wide ? MortonSpread(x + 1) : MortonSpread(y + 1) << 1;
    }
    x = MortonCompact(code);
    y = MortonCompact(code >> 1);
    if (x >= width || y >= height) continue;
    const std::uint64_t to = (std::uint64_t{height - 1 - y} * width + x) * 4;
    std::memcpy(destination + to, source + i * 4, 4);
  }
}

}  // namespace quarv
