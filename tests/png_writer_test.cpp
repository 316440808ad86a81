/*
 * Checks the PNG writer by handing it a whole RGBA image in one band, then reading the file back
 * with independent helpers: libpng decoding for the pixels, a chunk walk for the layout, and a
 * folder listing for stray files. The tests cover an exact round trip, channel order, and failures
 * that must leave an earlier file as it was.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <random>

#include "image/png_writer.h"
#include "tests/png_util.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;

// An image held whole, row 0 at the top, handed to the writer in one band.
int WritePng(const std::string& outputPath, const std::uint8_t* texels, std::uint32_t width, std::uint32_t height) {
  // Carries the image start and its row stride (width times 4 bytes) through the band's untyped
  // context.
  struct Whole {
    const std::uint8_t* texels;
    std::size_t stride;
  } whole{texels, std::size_t{width} * 4};
  RowBands bands;
  // One band spans every row, so the callback ignores its row count and returns the start of row
  // first.
  bands.bandRows = height;
  bands.context = &whole;
  bands.rows = [](void* context, std::uint32_t first, std::uint32_t) -> const std::uint8_t* {
    const auto* image = static_cast<const Whole*>(context);
    return image->texels + first * image->stride;
  };
  return quarv::WritePng(outputPath, width, height, bands).ok() ? 1 : 0;
}

TEST(WritePng, DecodesToTheSamePixelsTopRowFirst) {
  test::TempDir dir;
  const std::uint32_t width = 37, height = 19;  // odd sizes catch stride mistakes
  Bytes texels(std::size_t{width} * height * 4);
  // A fixed seed keeps the random texels the same on every run.
  std::mt19937 rng(7);
  for (auto& b : texels) b = static_cast<std::uint8_t>(rng());
  ASSERT_EQ(WritePng(dir / "p.png", texels.data(), width, height), 1);

  const test::DecodedPng png = test::DecodePng(dir / "p.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, width);
  EXPECT_EQ(png.height, height);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
  EXPECT_EQ(png.rgba, texels);
  const auto chunks = test::ChunkTypes(test::ReadBytes(dir / "p.png"));
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front(), "IHDR");
  EXPECT_EQ(chunks.back(), "IEND");
  // Every chunk between IHDR and IEND must be IDAT, so no other chunk is written.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
  EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"p.png"});
}

TEST(WritePng, ChannelsInStoredOrder) {
  test::TempDir dir;
  // All four pixels match and each holds four distinct bytes, so any swapped channel shows up
  // while row order cannot.
  const Bytes texels{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(WritePng(dir / "c.png", texels.data(), 2, 2), 1);
  EXPECT_EQ(test::DecodePng(dir / "c.png").rgba, texels);
}

TEST(WritePng, FailureLeavesAnEarlierFileUntouched) {
  test::TempDir dir;
  test::WriteBytes(dir / "old.png", Bytes{'o', 'l', 'd'});
  const Bytes texel(4, 0);
  testing::internal::CaptureStderr();
  // A width of 0 makes libpng refuse the image.
  EXPECT_EQ(WritePng(dir / "old.png", texel.data(), 0, 1), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("libpng error: "), std::string::npos) << err;
  EXPECT_EQ(test::ReadBytes(dir / "old.png"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"old.png"});

  // The write fails because the folder does not exist.
  EXPECT_EQ(WritePng(dir / "missing/x.png", texel.data(), 1, 1), 0);
}

}  // namespace
}  // namespace quarv
