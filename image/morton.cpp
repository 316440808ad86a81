#include "image/morton.h"

#include <bit>
#include <cstring>

namespace quarv {
namespace {

// Bit k of the 16-bit v moves to bit 2k.
std::uint32_t MortonSpread(std::uint32_t v) {
  v &= 0xFFFF;
  v = (v | v << 8) & 0x00FF00FF;
  v = (v | v << 4) & 0x0F0F0F0F;
  v = (v | v << 2) & 0x33333333;
  v = (v | v << 1) & 0x55555555;
  return v;
}

// The inverse, on the even bits of c.
std::uint32_t MortonCompact(std::uint32_t c) {
  c &= 0x55555555;
  c = (c | c >> 1) & 0x33333333;
  c = (c | c >> 2) & 0x0F0F0F0F;
  c = (c | c >> 4) & 0x00FF00FF;
  c = (c | c >> 8) & 0xFFFF;
  return c;
}

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The code interleaves x and y over a square block as wide as the shorter
// side; when it overflows that block (code & limit) it restarts at the next
// block along the longer side.
struct BlockWalk {
  bool wide;
  std::uint32_t limit;
};

BlockWalk StartWalk(std::uint32_t width, std::uint32_t height) {
  const bool wide = height < width;
  return {wide, MortonSpread(wide ? height : width) << (wide ? 1 : 0)};
}

// The running-code walk, one texel at a time, for every size. Only rows
// [firstRow, firstRow + rowCount) are written, into `destination`, which
// holds just those rows.
void UnswizzleAnySize(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                      std::uint32_t firstRow, std::uint32_t rowCount) {
  const std::uint64_t count = std::uint64_t{width} * height;
  const auto [wide, limit] = StartWalk(width, height);
  std::uint32_t code = 0;
  std::uint32_t x = 0, y = 0;
  for (std::uint64_t i = 0; i < count; ++i, ++code) {
    if ((code & limit) != 0) {
      code = wide ? MortonSpread(x + 1) : MortonSpread(y + 1) << 1;
    }
    x = MortonCompact(code);
    y = MortonCompact(code >> 1);
    if (x >= width || y >= height) continue;
    const std::uint32_t row = height - 1 - y;
    if (row - firstRow >= rowCount) continue;  // also rows above firstRow, by wrap-around
    const std::uint64_t to = (std::uint64_t{row - firstRow} * width + x) * 4;
    std::memcpy(destination + to, source + i * 4, 4);
  }
}

// Within an aligned 4 x 4 square, Z order puts texels 0 1 4 5 on the
// square's bottom row, 2 3 6 7 above it, then 8 9 12 13 and 10 11 14 15:
// each row is two pairs of adjacent texels, starting at these indices.
constexpr int kSquareRowPairs[4][2] = {{0, 4}, {2, 6}, {8, 12}, {10, 14}};

// One band of the power-of-two case, four rows at a time. With both sides
// powers of two of at least 4, each group of four rows is a row of aligned
// 4 x 4 squares, each sixteen consecutive texels of the source, and the first
// texel of the square at (x0, y0) is found directly from its Morton index.
void UnswizzleBandPowerOfTwo(std::uint8_t* band, const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                             std::uint32_t firstRow, std::uint32_t rowCount) {
  const std::uint32_t side = width < height ? width : height;
  const unsigned shift = 2 * static_cast<unsigned>(std::countr_zero(side));  // log2(side * side)
  const std::size_t stride = std::size_t{width} * 4;
  for (std::uint32_t group = 0; group < rowCount; group += 4) {
    const std::uint32_t y0 = height - 4 - (firstRow + group);  // bottom-up row of the group's lowest row
    std::uint8_t* lowest = band + std::size_t{group + 3} * stride;
    const std::uint64_t yPart = std::uint64_t{MortonSpread(y0 & (side - 1))} << 1;
    for (std::uint32_t x0 = 0; x0 < width; x0 += 4) {
      // Squares of side * side texels follow each other along the longer side.
      const std::uint64_t block = width > height ? x0 / side : y0 / side;
      const std::uint64_t first = (block << shift) | MortonSpread(x0 & (side - 1)) | yPart;
      const std::uint8_t* from = source + first * 4;
      for (int row = 0; row < 4; ++row) {
        std::uint8_t* to = lowest - row * stride + std::size_t{x0} * 4;
        std::memcpy(to, from + kSquareRowPairs[row][0] * 4, 8);
        std::memcpy(to + 8, from + kSquareRowPairs[row][1] * 4, 8);
      }
    }
  }
}

}  // namespace

std::uint32_t UnswizzleBandRows(std::uint32_t width, std::uint32_t height) {
  if (UnswizzleFillsImage(width, height)) return height < 16 ? height : 16;
  // Each band walks every texel once: eight bands cost eight cheap walks,
  // still little beside the compression that follows.
  const std::uint32_t rows = height / 8 + (height % 8 != 0);
  return rows > 0 ? rows : 1;
}

void UnswizzleMorton(std::uint8_t* band, const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                     std::uint32_t firstRow, std::uint32_t rowCount) {
  if (UnswizzleFillsImage(width, height)) {
    UnswizzleBandPowerOfTwo(band, source, width, height, firstRow, rowCount);
    return;
  }
  UnswizzleAnySize(band, source, width, height, firstRow, rowCount);
}

std::uint64_t MortonSquareStart(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y) {
  // As UnswizzleBandPowerOfTwo finds each 4 x 4 square's first texel.
  const std::uint32_t side = width < height ? width : height;
  const unsigned shift = 2 * static_cast<unsigned>(std::countr_zero(side));
  const std::uint64_t block = width > height ? x / side : y / side;
  return (block << shift) | MortonSpread(x & (side - 1)) | std::uint64_t{MortonSpread(y & (side - 1))} << 1;
}

bool UnswizzleFillsImage(std::uint32_t width, std::uint32_t height) {
  // Beyond 65536 the 16-bit coordinates wrap, which only the texel-by-texel
  // walk reproduces.
  return IsPowerOfTwo(width) && IsPowerOfTwo(height) && width >= 4 && height >= 4 && width <= 65536 && height <= 65536;
}

MortonWalk::MortonWalk(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
  const BlockWalk walk = StartWalk(width, height);
  wide_ = walk.wide;
  limit_ = walk.limit;
}

// One step of UnswizzleAnySize's walk, in the same order of operations.
bool MortonWalk::Next(std::uint32_t& column, std::uint32_t& row) {
  if ((code_ & limit_) != 0) code_ = wide_ ? MortonSpread(x_ + 1) : MortonSpread(y_ + 1) << 1;
  x_ = MortonCompact(code_);
  y_ = MortonCompact(code_ >> 1);
  ++code_;
  if (x_ >= width_ || y_ >= height_) return false;
  column = x_;
  row = height_ - 1 - y_;
  return true;
}

}  // namespace quarv
