// The block decoder, the standard DDS header and the PNG written from
// blocks, checked against restated formulas and Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <random>

#include "image/bc_decoder.h"
#include "image/block_png.h"
#include "image/dds_writer.h"
#include "tests/block_util.h"
#include "tests/image_readers.h"
#include "tests/png_util.h"
#include "tests/test_util.h"
#include "tools/memory_source.h"

namespace quarv {
namespace {

using test::Bytes;
using test::Le32At;

// Expected header fields for one call: when the payload holds more than the top level as whole
// levels, flags gain 0x20000, caps gain 0x400008 and mipMapCount is the count of whole levels;
// otherwise all three stay at their top-level-only values. linearSize is the top level's size even
// when the payload is shorter, as in the 8x8 DXT1 case (2x2 blocks, 32 bytes, payload 31), and is
// held at 0xFFFFFFFF when larger.
struct HeaderCase {
  const char* name;
  BlockFormat format;
  std::uint32_t width, height;
  std::uint64_t payload;
  std::uint32_t flags, linearSize, mipMapCount, caps;
};
// Lets gtest print the case by its name instead of dumping its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Sizes of the levels, by hand: 64x32 DXT1 is 16x8 blocks (1024 bytes), then
// 32x16 256, 16x8 64, 8x4 16, and 4x2, 2x1, 1x1 one block each: 1384 in all.
// 6x10 DXT5 is 2x3 blocks (96), then 3x5 1x2 (32), 1x2 and 1x1 16 each: 160.
const HeaderCase kHeaderCases[] = {
    {"Dxt1TopLevelOnly", BlockFormat::kBc1, 64, 32, 1024, 0x81007, 1024, 0, 0x1000},
    {"Dxt1WholeChain", BlockFormat::kBc1, 64, 32, 1384, 0xA1007, 1024, 7, 0x401008},
    {"Dxt1BytesAfterTheChainIgnored", BlockFormat::kBc1, 64, 32, 1384 + 7, 0xA1007, 1024, 7, 0x401008},
    {"Dxt1PartOfTheSecondLevel", BlockFormat::kBc1, 64, 32, 1024 + 255, 0x81007, 1024, 0, 0x1000},
    {"Dxt1ShorterThanTheTopLevel", BlockFormat::kBc1, 8, 8, 31, 0x81007, 32, 0, 0x1000},
    {"Dxt1OneTexel", BlockFormat::kBc1, 1, 1, 8, 0x81007, 8, 0, 0x1000},
    {"Dxt5OddSidesTwoLevels", BlockFormat::kBc3, 6, 10, 128, 0xA1007, 96, 2, 0x401008},
    {"Dxt5OddSidesPartOfTheSecond", BlockFormat::kBc3, 6, 10, 127, 0x81007, 96, 0, 0x1000},
    {"Dxt5OddSidesWholeChain", BlockFormat::kBc3, 6, 10, 160, 0xA1007, 96, 4, 0x401008},
    {"Dxt5TopLevelBeyond32Bits", BlockFormat::kBc3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x81007, 0xFFFFFFFF, 0, 0x1000},
};

class StandardDdsHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(StandardDdsHeader, Fields) {
  const HeaderCase& c = GetParam();
  // The payload is passed as its byte count, so the header's level count depends only on how many
  // whole levels that count covers: 1024 + 255 misses the 256-byte second level and counts none.
  const DdsHeader h = EncodeStandardDdsHeader(c.width, c.height, c.format, c.payload);
  // Every field, restated by offset; whatever is not named here is zero.
  DdsHeader expected{};
  // Writes v little-endian at byte offset at; put(4, 124) sets bytes 4 to 7 to 124, 0, 0, 0.
  const auto put = [&expected](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 0x20534444);  // "DDS "
  put(4, 124);
  put(8, c.flags);
  put(12, c.height);
  put(16, c.width);
  put(20, c.linearSize);
  put(28, c.mipMapCount);
  // Size of the pixel format structure, which begins at offset 76.
  put(76, 32);
  put(80, 0x4);  // DDPF_FOURCC alone
  const char* fourCC = c.format == BlockFormat::kBc1 ? "DXT1" : "DXT5";
  for (int i = 0; i < 4; ++i) expected[84 + i] = static_cast<std::uint8_t>(fourCC[i]);
  put(108, c.caps);
  EXPECT_EQ(Bytes(h.begin(), h.end()), Bytes(expected.begin(), expected.end()));
  // The two fields that vary with the payload are checked again on their own, so a failure names
  // them directly rather than as a byte difference.
  EXPECT_EQ(Le32At(h, 8), c.flags);
  EXPECT_EQ(Le32At(h, 28), c.mipMapCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardDdsHeader, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// EncodeDdsHeader takes no payload, so its fields are constant: mipMapCount 1, linearSize 0 and
// pixel format flags 5, where the standard header has 4.
TEST(StandardDdsHeader, TheFixedHeaderStaysAsItWas) {
  const std::uint8_t dxt1[4] = {'D', 'X', 'T', '1'};
  const DdsHeader fixed = EncodeDdsHeader(64, 32, dxt1);
  EXPECT_EQ(Le32At(fixed, 8), 0x000A1007u);
  EXPECT_EQ(Le32At(fixed, 20), 0u);
  EXPECT_EQ(Le32At(fixed, 28), 1u);
  EXPECT_EQ(Le32At(fixed, 80), 5u);
  EXPECT_EQ(Le32At(fixed, 108), 0x00401008u);
}

TEST(DecodeBlockRow, WidensByReplicationRoundsColoursAndTruncatesAlpha) {
  // Red 5 bits 00001 -> 8, 00010 -> 16; green 6 bits 100000 -> 130.
  // Four-colour, red: (2*16 + 8 + 1) / 3 = 13, (16 + 2*8 + 1) / 3 = 11 (where
  // truncation gives 10); green (2*130 + 1) / 3 = 87 (truncated: 86), 43.
  const std::uint32_t c0 = 2u << 11 | 32u << 5, c1 = 1u << 11;  // c0 > c1: four colours
  // Texel i takes index i % 4.
  const std::uint8_t bc1[8] = {static_cast<std::uint8_t>(c0),
                               static_cast<std::uint8_t>(c0 >> 8),
                               static_cast<std::uint8_t>(c1),
                               static_cast<std::uint8_t>(c1 >> 8),
                               0xE4,
                               0xE4,
                               0xE4,
                               0xE4};
  Bytes out(16 * 4);
  // Four rows of four texels at a stride of 16 bytes; only the first row is compared below.
  DecodeBlockRow(BlockFormat::kBc1, bc1, 4, 4, out.data(), 16);
  // Index byte 0xE4 is 11 10 01 00 read from the low bits, so texels 0 to 3 take indices 0, 1, 2,
  // 3: c0, c1 and the two thirds.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16),
            (Bytes{16, 130, 0, 255, 8, 0, 0, 255, 13, 87, 0, 255, 11, 43, 0, 255}));

  // Three-colour (endpoints swapped): the midpoint (16 + 8 + 1) / 2 = 12,
  // (130 + 0 + 1) / 2 = 65, and index 3 transparent black.
  const std::uint8_t three[8] = {bc1[2], bc1[3], bc1[0], bc1[1], 0xE4, 0xE4, 0xE4, 0xE4};
  // Swapped, the first endpoint (2048) is below the second (5120), which selects three-colour
  // mode.
  DecodeBlockRow(BlockFormat::kBc1, three, 4, 4, out.data(), 16);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), (Bytes{8, 0, 0, 255, 16, 130, 0, 255, 12, 65, 0, 255, 0, 0, 0, 0}));

  // BC3 alpha, texel i index i % 8. Eight steps from 200 to 10: (6*200 + 10)
  // / 7 = 172.86 -> 172, and so on; six steps from 10 to 200, then 0 and 255.
  const auto alphaOf = [](std::uint8_t a0, std::uint8_t a1) {
    // The colour half is left zero; only the alpha half matters here.
    std::uint8_t block[16] = {a0, a1};
    std::uint64_t indices = 0;
    // Sixteen 3-bit indices fill 48 bits, stored in the six bytes after the endpoints.
    for (int i = 0; i < 16; ++i) indices |= std::uint64_t(i % 8) << (3 * i);
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(indices >> (8 * i));
    Bytes texels(16 * 4);
    DecodeBlockRow(BlockFormat::kBc3, block, 4, 4, texels.data(), 16);
    Bytes alpha;
    // At four texels a row, texels 0 to 7 cover the first two rows and take indices 0 to 7 in
    // turn.
    for (int i = 0; i < 8; ++i) alpha.push_back(texels[i * 4 + 3]);
    return alpha;
  };
  // Eight steps because 200 > 10: index 7 is (200 + 6*10) / 7 = 37.14, truncated to 37.
  EXPECT_EQ(alphaOf(200, 10), (Bytes{200, 10, 172, 145, 118, 91, 64, 37}));
  // Six steps because 10 <= 200: index 2 is (4*10 + 200) / 5 = 48 and index 5 is (10 + 4*200) / 5
  // = 162.
  EXPECT_EQ(alphaOf(10, 200), (Bytes{10, 200, 48, 86, 124, 162, 0, 255}));
}

TEST(DecodeBlockRow, WritesOnlyTheTexelsInsideTheImage) {
  const Bytes blocks = test::MixedBlocks(BlockFormat::kBc3, 6, 4, 3);
  Bytes out(3 * 8 * 4, 0xCD);  // three rows of 8 texels: room around a 6 x 3 write
  // The blocks cover 6x4 but only three rows are asked for, and the 32-byte stride leaves two
  // texels of filler after each row.
  DecodeBlockRow(BlockFormat::kBc3, blocks.data(), 6, 3, out.data(), 8 * 4);
  for (std::size_t y = 0; y < 3; ++y) {
    // Only the first byte of each filler texel is checked.
    for (std::size_t x = 6; x < 8; ++x) EXPECT_EQ(out[(y * 8 + x) * 4], 0xCD) << x << "," << y;
  }
}

struct OpacityCase {
  const char* name;
  BlockFormat format;
  Bytes block;
  std::uint32_t width, rows;
  bool opaque;
};
void PrintTo(const OpacityCase& c, std::ostream* os) { *os << c.name; }

// Worked indices: 0xAA, 0x66, 0x99 and 0x24 give only indices 0 to 2; 0xC0 puts index 3 on each
// row's last texel, removed by a width of 3; 0x08 gives texel 1 alpha index 1, which is 0 in an
// eight-step block from 255, removed by a width of 1; EightStepsJustBelow's index 2 is (6*255 +
// 254) / 7 = 254.86, truncated to 254.
const OpacityCase kOpacityCases[] = {
    {"Bc1FourColoursAllIndices", BlockFormat::kBc1, {2, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 4, true},
    {"Bc1ThreeColoursWithoutIndex3", BlockFormat::kBc1, {1, 0, 2, 0, 0xAA, 0x66, 0x99, 0x24}, 4, 4, true},
    {"Bc1ThreeColoursIndex3", BlockFormat::kBc1, {1, 0, 2, 0, 0x03, 0, 0, 0}, 4, 4, false},
    {"Bc1EqualEndpointsIndex3", BlockFormat::kBc1, {5, 5, 5, 5, 0, 0, 0, 0xC0}, 4, 4, false},
    {"Bc1Index3InTheCroppedColumn", BlockFormat::kBc1, {1, 0, 2, 0, 0xC0, 0xC0, 0xC0, 0xC0}, 3, 4, true},
    {"Bc1Index3InTheCroppedRow", BlockFormat::kBc1, {1, 0, 2, 0, 0, 0, 0, 0xFF}, 4, 3, true},
    {"Bc3Both255", BlockFormat::kBc3, {255, 255, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 4, true},
    // Six steps: index 7 is 255, index 6 is 0.
    {"Bc3SixStepsIndex7", BlockFormat::kBc3, {9, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 4, true},
    {"Bc3SixStepsIndex6", BlockFormat::kBc3, {255, 255, 6, 0, 0, 0, 0, 0}, 4, 4, false},
    // Eight steps from 255 to 254: index 2 gives 254.
    {"Bc3EightStepsJustBelow", BlockFormat::kBc3, {255, 254, 2, 0, 0, 0, 0, 0}, 4, 4, false},
    {"Bc3TransparentOnlyInTheCroppedColumn", BlockFormat::kBc3, {255, 0, 0x08, 0, 0, 0, 0, 0}, 1, 4, true},
};

class BlockRowIsOpaqueTest : public testing::TestWithParam<OpacityCase> {};

TEST_P(BlockRowIsOpaqueTest, FromTheIndices) {
  OpacityCase c = GetParam();
  // Pads with zeros, which gives the BC3 cases written as 8 alpha bytes an all-zero colour block.
  c.block.resize(BlockBytes(c.format), 0);  // a BC3 case's colour block may be left out
  EXPECT_EQ(BlockRowIsOpaque(c.format, c.block.data(), c.width, c.rows), c.opaque);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRowIsOpaqueTest, testing::ValuesIn(kOpacityCases),
                         [](const testing::TestParamInfo<OpacityCase>& info) { return info.param.name; });

TEST(BlockRowIsOpaqueTest, AgreesWithTheDecodedAlpha) {
  for (const BlockFormat format : {BlockFormat::kBc1, BlockFormat::kBc3}) {
    for (unsigned seed = 0; seed < 200; ++seed) {
      // Widths 1 to 9 and bands of 1 to 4 rows, so cropped columns and rows both occur.
      const std::uint32_t width = 1 + seed % 9, rows = 1 + seed % 4;
      Bytes blocks = test::MixedBlocks(format, width, 4, seed);
      // Fewer transparent texels in two seeds of three, so both answers occur:
      // BC1's first row takes indices 0 and 1 only, BC3's alpha endpoints are
      // 255 (six steps: only index 6 is transparent).
      for (std::size_t at = 0; at < blocks.size() && seed % 3 != 0; at += BlockBytes(format)) {
        if (format == BlockFormat::kBc1) {
          // Masking with 0x55 keeps only the low bit of each 2-bit index on the first row, leaving
          // indices 0 or 1.
          blocks[at + 4] &= 0x55;
        } else {
          // Equal endpoints of 255 select six steps, where indices 0 to 5 and 7 all give 255.
          blocks[at] = blocks[at + 1] = 255;
        }
      }
      Bytes texels(std::size_t{width} * rows * 4);
      DecodeBlockRow(format, blocks.data(), width, rows, texels.data(), std::size_t{width} * 4);
      bool opaque = true;
      // The reference answer: opaque exactly when every decoded alpha byte is 255.
      for (std::size_t i = 3; i < texels.size(); i += 4) opaque = opaque && texels[i] == 255;
      EXPECT_EQ(BlockRowIsOpaque(format, blocks.data(), width, rows), opaque) << "seed " << seed;
    }
  }
}

struct TextureCase {
  const char* name;
  BlockFormat format;
  std::uint32_t width, height;
};
void PrintTo(const TextureCase& c, std::ostream* os) { *os << c.name; }

const TextureCase kPillowCases[] = {
    {"Dxt1Square", BlockFormat::kBc1, 16, 16},  {"Dxt1OddSides", BlockFormat::kBc1, 13, 7},
    {"Dxt1OneTexel", BlockFormat::kBc1, 1, 1},  {"Dxt5Square", BlockFormat::kBc3, 16, 16},
    {"Dxt5OddSides", BlockFormat::kBc3, 11, 6}, {"Dxt5Narrow", BlockFormat::kBc3, 2, 9},
};

class AgainstPillow : public testing::TestWithParam<TextureCase> {};

TEST_P(AgainstPillow, ColourWithinOneAlphaExact) {
  std::string why;
  const std::optional<std::string> python = test::PythonWithPillow(why);
  // Skips, with the reason, when no Python with Pillow can be found.
  if (!python) GTEST_SKIP() << why;
  const TextureCase& c = GetParam();
  const Bytes blocks = test::MixedBlocks(c.format, c.width, c.height, c.width * 31 + c.height);
  test::TempDir dir;
  const std::string path = dir / "t.dds";
  test::WriteBytes(path, test::StandardDds(c.format, c.width, c.height, blocks));
  const std::optional<Bytes> theirs = test::PillowRgba(*python, path, why);
  ASSERT_TRUE(theirs.has_value()) << why;
  const Bytes ours = test::DecodeLevel(c.format, blocks, c.width, c.height);
  // Colour may differ by one from Pillow's; alpha must match exactly.
  EXPECT_EQ(test::CompareWithinOne(ours, *theirs, c.width), "");
  int transparent = 0;
  for (std::size_t i = 3; i < ours.size(); i += 4) transparent += ours[i] == 0;
  // A transparent texel is required only from 64 texels up.
  if (c.width * c.height >= 64) {
    EXPECT_GT(transparent, 0);  // the transparent cases were reached
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstPillow, testing::ValuesIn(kPillowCases),
                         [](const testing::TestParamInfo<TextureCase>& info) { return info.param.name; });

// The wide ones take one row of blocks a band, so the bands meet many times.
const test::BlockTextureCase kBlockPngCases[] = {
    {"Dxt1OpaqueIsRgb", BlockFormat::kBc1, 13, 7, true},
    {"Dxt1TransparentIsRgba", BlockFormat::kBc1, 13, 7, false},
    {"Dxt5OpaqueIsRgb", BlockFormat::kBc3, 6, 10, true},
    {"Dxt5TransparentIsRgba", BlockFormat::kBc3, 6, 10, false},
    {"Dxt1WideManyBands", BlockFormat::kBc1, 16387, 10, false},
    {"Dxt5WideManyBands", BlockFormat::kBc3, 8195, 9, true},
};

class WriteBlockPngTest : public testing::TestWithParam<test::BlockTextureCase> {};

// Answers its first read, then has ended.
class EndsAfterFirstRead final : public platform::ByteSource {
 public:
  explicit EndsAfterFirstRead(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  platform::IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override {
    // The count grows on every call, failed ones included; offset is checked first so size minus
    // offset cannot wrap.
    if (++reads > 1 || offset > bytes_.size() || count > bytes_.size() - offset) {
      return platform::IoResult::SourceEnded();
    }
    std::copy(bytes_.begin() + offset, bytes_.begin() + offset + count, into);
    return platform::IoResult::Done();
  }
  int reads = 0;

 private:
  const Bytes& bytes_;
};

TEST_P(WriteBlockPngTest, PixelsAndColourType) {
  const test::BlockTextureCase& c = GetParam();
  const Bytes blocks = c.opaque ? test::OpaqueBlocks(c.format, c.width, c.height, c.width + c.height)
                                : test::MixedBlocks(c.format, c.width, c.height, c.width + c.height);
  Bytes payload(blocks);
  // The 40 trailing bytes sit past the top level, so they must not change the image.
  payload.insert(payload.end(), 40, 0x77);  // a smaller level's bytes, never read into the image
  testkit::MemorySource source(payload.data(), payload.size());
  test::TempDir dir;
  const std::string out = dir / "t.png";
  PngPixels written = PngPixels::kRgba;
  // Reads the top level from offset 0 of the source; the payload size includes the trailing bytes.
  ASSERT_TRUE(WriteBlockPng(out, source, 0, payload.size(), c.format, c.width, c.height, &written).ok());
  EXPECT_EQ(written, c.opaque ? PngPixels::kRgb : PngPixels::kRgba);
  const test::DecodedPng png = test::DecodePng(out);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, c.width);
  EXPECT_EQ(png.height, c.height);
  // PNG colour type 2 is RGB, 6 is RGBA.
  EXPECT_EQ(png.colorType, c.opaque ? 2 : 6);
  EXPECT_TRUE(png.rgba == test::DecodeLevel(c.format, blocks, c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteBlockPngTest, testing::ValuesIn(kBlockPngCases),
                         [](const testing::TestParamInfo<test::BlockTextureCase>& info) { return info.param.name; });

TEST(WriteBlockPngTest, AShortPayloadOrSourceWritesNothing) {
  // 8x8 BC3 is 2x2 blocks of 16 bytes: 64 bytes.
  const Bytes blocks = test::MixedBlocks(BlockFormat::kBc3, 8, 8, 5);  // 64 bytes
  test::TempDir dir;
  const std::string out = dir / "t.png";
  test::WriteBytes(out, Bytes{1, 2, 3});  // an older output, kept
  // The payload says it is shorter than the top level.
  testkit::MemorySource whole(blocks.data(), blocks.size());
  // A payload of 63 bytes cannot hold the 64-byte top level, so the error is kShortPayload before
  // anything is read.
  EXPECT_EQ(WriteBlockPng(out, whole, 0, 63, BlockFormat::kBc3, 8, 8).error, Error::kShortPayload);
  // The payload's size is right but the source ends within it: in the first
  // pass, or in the bands (it shrank after the first pass).
  testkit::MemorySource cut(blocks.data(), 40);
  // Here the payload claims 64 bytes but the source holds 40, so the read fails and the error is
  // kInputShrank instead.
  EXPECT_EQ(WriteBlockPng(out, cut, 0, 64, BlockFormat::kBc3, 8, 8).error, Error::kInputShrank);
  EndsAfterFirstRead shrinking(blocks);
  EXPECT_EQ(WriteBlockPng(out, shrinking, 0, 64, BlockFormat::kBc3, 8, 8).error, Error::kInputShrank);
  // Two reads: the first pass succeeds, and the first read of the bands finds the source ended.
  EXPECT_EQ(shrinking.reads, 2);
  // After each failure the older output is still intact and no other file was left in the
  // directory.
  EXPECT_EQ(test::ReadBytes(out), (Bytes{1, 2, 3}));
  EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"t.png"});
}

}  // namespace
}  // namespace quarv
