#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/morton.h"
#include "tools/asset_builder.h"

namespace quarv {
namespace {

// The whole image as one band; places no texel reaches keep what they held.
void UnswizzleMorton(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width,
                     std::uint32_t height) {
  UnswizzleBand(destination, source, width, height, 0, height);
}

// Source texel i holds the number i, so the destination shows where each
// went; places no texel reaches keep kNone.
constexpr std::uint32_t kNone = 0xDEADBEEF;

std::vector<std::uint32_t> Unswizzle(std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint32_t> source(count), destination(count, kNone);
  for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<std::uint32_t>(i);
  UnswizzleMorton(reinterpret_cast<std::uint8_t*>(destination.data()),
                  reinterpret_cast<const std::uint8_t*>(source.data()), width, height);
  return destination;
}

TEST(UnswizzleMorton, SmallCases) {
  struct Case {
    std::uint32_t width, height;
    std::vector<std::uint32_t> rowsFromTop;
  };
  const Case cases[] = {
      {1, 1, {0}},
      {4, 1, {0, 1, 2, 3}},
      {1, 4, {3, 2, 1, 0}},
      {4, 4, {10, 11, 14, 15, 8, 9, 12, 13, 2, 3, 6, 7, 0, 1, 4, 5}},
      // 8 x 2: 0..7 fill columns 0..3 of both rows, 8..15 columns 4..7.
      {8, 2, {2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13}},
      // 2 x 8: each run of four covers two rows, from the bottom up.
      {2, 8, {14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1}},
      // Sides that are not powers of two, worked by hand from the rule.
      // 3 x 2: a 2 x 2 block, then column 2 from the bottom; texel 5 would
      // land at x = 3 and is dropped, and the top right place stays empty.
      {3, 2, {2, 3, kNone, 0, 1, 4}},
      // 2 x 3: after the 2 x 2 block x = 2 shares a bit with the width, so
      // the walk restarts at row 2, column 0.
      {2, 3, {4, 5, 2, 3, 0, 1}},
      // 3 x 3: x = 1 already shares a bit with 3, so every step restarts at
      // the next row and only column 0 is reached.
      {3, 3, {2, kNone, kNone, 1, kNone, kNone, 0, kNone, kNone}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unswizzle(c.width, c.height), c.rowsFromTop) << c.width << "x" << c.height;
  }
}

TEST(UnswizzleMorton, ZeroSideCopiesNothing) {
  std::uint32_t destination = 7, source = 9;
  auto* d = reinterpret_cast<std::uint8_t*>(&destination);
  const auto* s = reinterpret_cast<const std::uint8_t*>(&source);
  UnswizzleMorton(d, s, 0, 5);
  UnswizzleMorton(d, s, 5, 0);
  EXPECT_EQ(destination, 7u);
}

TEST(UnswizzleMorton, PowerOfTwoSizesMatchABitInterleave) {
  for (std::uint32_t width = 1; width <= 256; width *= 2) {
    for (std::uint32_t height = 1; height <= 256; height *= 2) {
      const std::vector<std::uint32_t> rows = Unswizzle(width, height);
      for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t x = 0; x < width; ++x) {
          ASSERT_EQ(rows[std::size_t{r} * width + x], testkit::MortonIndex(x, height - 1 - r, width, height))
              << width << "x" << height << " at column " << x << ", row " << r;
        }
      }
    }
  }
}

// The stored order derived from its rule, one texel at a time, without the
// production helpers: a counter (x, y) steps like one number whose bits
// alternate x0 y0 x1 y1 ..., so it walks a Z curve through square blocks as
// wide as the shorter side. When the counter's coordinate across the shorter
// side has a bit in common with that side's length, the counter has left
// its block and restarts 0 across, at the column (or row) after the last
// texel placed. For powers of two that is "the block is full"; for other
// sides it is the rule as first written, and texels that land outside the
// image are dropped. Coordinates are 16 bits, as in a 32-bit code.
std::vector<std::uint32_t> RunningCodeWalk(std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint32_t> destination(count, kNone);
  const bool wide = height < width;
  const int along = wide ? 0 : 1;  // index into {x, y} of the longer side
  const std::uint32_t across = (wide ? height : width) & 0xFFFF;
  std::uint32_t counter[2] = {0, 0};
  std::uint32_t previous[2] = {0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    if ((counter[1 - along] & across) != 0) {
      counter[along] = (previous[along] + 1) & 0xFFFF;
      counter[1 - along] = 0;
    }
    previous[0] = counter[0];
    previous[1] = counter[1];
    const std::uint32_t x = counter[0], y = counter[1];
    if (x < width && y < height) destination[(height - 1 - y) * std::size_t{width} + x] = static_cast<std::uint32_t>(i);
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
  return destination;
}

TEST(UnswizzleMorton, EveryPathMatchesTheRunningCodeWalk) {
  std::vector<std::uint32_t> sides;
  for (std::uint32_t s = 1; s <= 17; ++s) sides.push_back(s);
  for (std::uint32_t s : {31u, 32u, 33u, 64u, 128u, 256u, 1024u}) sides.push_back(s);
  for (std::uint32_t width : sides) {
    for (std::uint32_t height : sides) {
      if (std::uint64_t{width} * height > (1u << 18)) continue;
      ASSERT_EQ(Unswizzle(width, height), RunningCodeWalk(width, height)) << width << "x" << height;
    }
  }
}

// The bands that the PNG export hands on, put side by side, are the image
// the whole-image unswizzle gives, zeros where no texel lands included.
TEST(UnswizzleBand, BandsMakeUpTheWholeImage) {
  const std::uint32_t sizes[][2] = {{1, 1}, {2, 2}, {4, 4}, {8, 2}, {2, 8}, {64, 64}, {128, 16}, {16, 128},
                                    {3, 3}, {5, 7}, {100, 3}, {3, 100}, {33, 64}, {64, 33}, {1, 37}};
  for (const auto& size : sizes) {
    const std::uint32_t width = size[0], height = size[1];
    const std::size_t count = std::size_t{width} * height;
    std::vector<std::uint32_t> source(count);
    for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<std::uint32_t>(i + 1);
    std::vector<std::uint32_t> whole(count, 0);
    UnswizzleMorton(reinterpret_cast<std::uint8_t*>(whole.data()),
                    reinterpret_cast<const std::uint8_t*>(source.data()), width, height);
    const std::uint32_t bandRows = UnswizzleBandRows(width, height);
    ASSERT_GT(bandRows, 0u);
    std::vector<std::uint32_t> joined;
    for (std::uint32_t first = 0; first < height; first += bandRows) {
      const std::uint32_t rows = std::min(bandRows, height - first);
      // Cleared as the PNG writer clears it, with a guard word after it.
      std::vector<std::uint32_t> band(std::size_t{rows} * width + 1, 0);
      band.back() = 0xDEADBEEF;
      UnswizzleBand(reinterpret_cast<std::uint8_t*>(band.data()),
                    reinterpret_cast<const std::uint8_t*>(source.data()), width, height, first, rows);
      EXPECT_EQ(band.back(), 0xDEADBEEFu) << "wrote past the band";
      joined.insert(joined.end(), band.begin(), band.end() - 1);
    }
    EXPECT_EQ(joined, whole) << width << "x" << height;
  }
}

TEST(UnswizzleMorton, OtherSizesStayInsideTheDestination) {
  const std::uint32_t sizes[][2] = {{3, 3}, {5, 7}, {7, 5}, {100, 3}, {3, 100}, {33, 64}, {1, 3}, {6, 1}};
  for (const auto& size : sizes) {
    const std::uint32_t width = size[0], height = size[1];
    const std::size_t count = std::size_t{width} * height;
    // Exactly sized heap blocks, so the address sanitizer catches a stray
    // byte; the guard word after the image catches it without one.
    std::vector<std::uint32_t> source(count);
    for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> destination(count + 1, 0xFFFFFFFF);
    UnswizzleMorton(reinterpret_cast<std::uint8_t*>(destination.data()),
                    reinterpret_cast<const std::uint8_t*>(source.data()), width, height);
    EXPECT_EQ(destination[count], 0xFFFFFFFFu) << width << "x" << height;
    std::vector<bool> seen(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      if (destination[i] == 0xFFFFFFFF) continue;  // a place no texel reached
      ASSERT_LT(destination[i], count);
      EXPECT_FALSE(seen[destination[i]]) << "texel copied twice";
      seen[destination[i]] = true;
    }
  }
}

}  // namespace
}  // namespace quarv
