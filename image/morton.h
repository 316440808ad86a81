// Rearranging 32-bit texels stored in Morton (Z) order, bottom row first, into
// top-down rows.
#pragma once

#include <cstdint>

namespace quarv {

// True when every place of a width x height image receives a texel, so the
// destination needs no clearing beforehand.
bool UnswizzleFillsImage(std::uint32_t width, std::uint32_t height);

// How many rows one band of UnswizzleMorton should hold for this size: a few
// rows where each band costs only its own texels, more where every band has
// to walk the whole source (sides that are not powers of two).
std::uint32_t UnswizzleBandRows(std::uint32_t width, std::uint32_t height);

// Reads the width * height texels of `source` in stored order and writes
// those of rows [firstRow, firstRow + rowCount), top row first, to their
// places in `band` (rowCount * width * 4 bytes): the image can be handed on a
// band at a time, without a full-size copy. Texels whose computed place falls
// outside the image (sides that are not powers of two) are dropped, so no
// write leaves the band; unless UnswizzleFillsImage, some places receive no
// texel, and the caller decides what they hold. firstRow must be a multiple
// of UnswizzleBandRows.
void UnswizzleMorton(std::uint8_t* band, const std::uint8_t* source, std::uint32_t width, std::uint32_t height,
                     std::uint32_t firstRow, std::uint32_t rowCount);

// Where the stored texels of the aligned square of side `side` whose lowest
// left texel is at column x, bottom-up row y begin, in a width x height image
// that UnswizzleFillsImage: its side * side texels follow one another from
// there in the Morton order of a square of that side. `side` is a power of
// two no longer than the shorter side, x and y multiples of it. So a band of
// `side` rows, its squares read in turn, is itself stored as a width x side
// image would be.
std::uint64_t MortonSquareStart(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y);

// The place of each stored texel in turn, as UnswizzleMorton puts it: the
// way back, for writing texels in stored order. Texel after texel, from the
// first stored one.
class MortonWalk {
 public:
  MortonWalk(std::uint32_t width, std::uint32_t height);
  // The next stored texel's column and row (top row 0); false when its place
  // falls outside the image and UnswizzleMorton drops it.
  bool Next(std::uint32_t& column, std::uint32_t& row);

 private:
  std::uint32_t width_, height_;
  bool wide_;
  std::uint32_t limit_;
  std::uint32_t code_ = 0;
  std::uint32_t x_ = 0, y_ = 0;
};

}  // namespace quarv
