#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/morton.h"
#include "tools/asset_builder.h"
#include "tools/reference_morton.h"

namespace quarv {
namespace {

// The whole image as one band; places no texel reaches keep what they held.
void UnswizzleWhole(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t width, std::uint32_t height) {
  UnswizzleMorton(destination, source, width, height, 0, height);
}

// Source texel i holds the number first + i, so the destination shows where
// each went; places no texel reaches keep `none`.
constexpr std::uint32_t kNone = 0xDEADBEEF;

using Placer = void (*)(std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint32_t);

std::vector<std::uint32_t> Placed(Placer place, std::uint32_t width, std::uint32_t height, std::uint32_t none = kNone,
                                  std::uint32_t first = 0) {
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint32_t> source(count), destination(count, none);
  for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<std::uint32_t>(first + i);
  place(reinterpret_cast<std::uint8_t*>(destination.data()), reinterpret_cast<const std::uint8_t*>(source.data()),
        width, height);
  return destination;
}

std::vector<std::uint32_t> Unswizzle(std::uint32_t width, std::uint32_t height) {
  return Placed(UnswizzleWhole, width, height);
}

// The plain walk of tools/reference_morton.h, for comparison.
std::vector<std::uint32_t> RunningCodeWalk(std::uint32_t width, std::uint32_t height) {
  return Placed(testkit::ReferenceUnswizzle, width, height);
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
    EXPECT_EQ(RunningCodeWalk(c.width, c.height), c.rowsFromTop) << "reference, " << c.width << "x" << c.height;
  }
}

TEST(UnswizzleMorton, ZeroSideCopiesNothing) {
  std::uint32_t destination = 7, source = 9;
  auto* d = reinterpret_cast<std::uint8_t*>(&destination);
  const auto* s = reinterpret_cast<const std::uint8_t*>(&source);
  UnswizzleWhole(d, s, 0, 5);
  UnswizzleWhole(d, s, 5, 0);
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
  // Past 65536 the 16-bit coordinates wrap, in both walks alike.
  const std::uint32_t longSides[][2] = {{65536, 4}, {4, 65536},  {65537, 2}, {2, 65537},
                                        {65540, 3}, {131072, 1}, {1, 131072}};
  for (const auto& size : longSides) {
    ASSERT_EQ(Unswizzle(size[0], size[1]), RunningCodeWalk(size[0], size[1])) << size[0] << "x" << size[1];
  }
}

// The bands that the PNG export hands on, put side by side, are the image
// the plain walk gives, zeros where no texel lands included.
TEST(UnswizzleMorton, BandsMakeUpTheWholeImage) {
  const std::uint32_t sizes[][2] = {{1, 1}, {2, 2}, {4, 4},   {8, 2},   {2, 8},   {64, 64}, {128, 16}, {16, 128},
                                    {3, 3}, {5, 7}, {100, 3}, {3, 100}, {33, 64}, {64, 33}, {1, 37}};
  for (const auto& size : sizes) {
    const std::uint32_t width = size[0], height = size[1];
    const std::size_t count = std::size_t{width} * height;
    std::vector<std::uint32_t> source(count);
    for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<std::uint32_t>(i + 1);
    const std::vector<std::uint32_t> whole = Placed(testkit::ReferenceUnswizzle, width, height, 0, 1);
    const std::uint32_t bandRows = UnswizzleBandRows(width, height);
    ASSERT_GT(bandRows, 0u);
    std::vector<std::uint32_t> joined;
    for (std::uint32_t first = 0; first < height; first += bandRows) {
      const std::uint32_t rows = std::min(bandRows, height - first);
      // Cleared as the PNG writer clears it, with a guard word after it.
      std::vector<std::uint32_t> band(std::size_t{rows} * width + 1, 0);
      band.back() = 0xDEADBEEF;
      UnswizzleMorton(reinterpret_cast<std::uint8_t*>(band.data()),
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
    UnswizzleWhole(reinterpret_cast<std::uint8_t*>(destination.data()),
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
