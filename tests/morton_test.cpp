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

// Source texel i holds the number i, so the destination shows where each went.
std::vector<std::uint32_t> Unswizzle(std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint32_t> source(count), destination(count, 0xDEADBEEF);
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

// The running-code walk exactly as first written, one texel at a time: any
// faster path must give the same image for every size.
std::vector<std::uint32_t> RunningCodeWalk(std::uint32_t width, std::uint32_t height) {
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint32_t> destination(count, 0xDEADBEEF);
  const std::uint32_t wide = height < width ? 1 : 0;
  const std::uint32_t limit = MortonSpread((wide ? height : width) & 0xFFFF) << wide;
  std::uint32_t code = 0, x = 0, y = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (code & limit) code = wide ? MortonSpread((x + 1) & 0xFFFF) : MortonSpread((y + 1) & 0xFFFF) << 1;
    x = MortonCompact(code);
    y = MortonCompact(code >> 1);
    if (x < width && y < height) destination[(height - 1 - y) * std::size_t{width} + x] = static_cast<std::uint32_t>(i);
    code = code + 1;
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
