// quarv's own PNG writer: whole images by libdeflate, large ones in pieces
// deflated on several cores and joined into one stream. Through the built
// executable, each kind of texture at sides that fall on either side of the
// pieces, a lone row and a lone texel, with every job count: the same bytes
// whatever the count, the pixels of the serial decode (the decoder's, or the
// first program's libpng file of the same texels) read back by libpng and
// by Pillow. Then a source that ends part way, and the joiner itself.
#include <iostream>

#include <gtest/gtest.h>

#include "fuzz/pieces_body.h"
#include "image/block_png.h"
#include "image/png_pieces.h"
#include "tests/block_util.h"
#include "tests/image_readers.h"
#include "tests/png_util.h"
#include "tests/test_util.h"
#include "tools/asset_builder.h"
#include "tools/memory_source.h"

namespace quarv::test {
namespace {

struct Sides {
  const char* name;
  std::uint32_t width, height;
};

// Whole (at most kMostWholePngBytes filtered) or in pieces; Morton sides that
// are powers of two are read a band at a time, others whole.
const Sides kSides[] = {
    {"OneTexel", 1, 1},          {"OddWhole", 13, 7},
    {"OddInPieces", 1030, 517},   // 9 pieces of 64 rows, the last shorter
    {"WideInPieces", 2048, 512},  // powers of two: bands of squares
    {"TallInPieces", 64, 8192},   // powers of two, taller than wide
    {"VeryWide", 100003, 5},      // each row a piece of its own
};

const char* const kTags[] = {"DXT1", "DXT5", "ARGB8", "RGBA8"};

struct Case {
  const char* tag;
  Sides sides;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.tag << "_" << c.sides.name; }

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const char* tag : kTags) {
    for (const Sides& s : kSides) cases.push_back({tag, s});
  }
  return cases;
}

class PiecesThroughQuarv : public testing::TestWithParam<Case> {};

TEST_P(PiecesThroughQuarv, SameBytesForEveryJobCountAndTheSerialPixels) {
  const Case& c = GetParam();
  const std::uint32_t w = c.sides.width, h = c.sides.height;
  const std::string tag = c.tag;
  TempDir dir;
  Bytes expected;
  if (tag == "DXT1" || tag == "DXT5") {
    // DXT1 opaque (an RGB file), DXT5 with every alpha mode (RGBA).
    const BlockFormat format = tag == "DXT1" ? BlockFormat::kBc1 : BlockFormat::kBc3;
    const Bytes blocks = tag == "DXT1" ? test::OpaqueBlocks(format, w, h, 7) : test::MixedBlocks(format, w, h, 7);
    test::WriteBytes(dir / "t.quarv", BuildAsset(MakeSpec(c.tag, 300, w, h, blocks)));
    expected = test::DecodeLevel(format, blocks, w, h);
  } else {
    // Smooth texels with a little noise, as a painted texture compresses.
    Bytes stored = testkit::Noise(std::size_t{w} * h * 4, 9);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      stored[i] = static_cast<std::uint8_t>((i / 4096) + (stored[i] & 7));
    }
    test::WriteBytes(dir / "t.quarv", BuildAsset(MakeSpec(c.tag, 300, w, h, stored)));
    // The first program writes it through libpng, the serial way.
    ASSERT_EQ(test::RunTool({"t.quarv"}, test::InFolder(dir)).exitCode, 0);
    const test::DecodedPng serial = test::DecodePng(dir / "t.png");
    ASSERT_TRUE(serial.ok);
    expected = serial.rgba;
  }

  Bytes first;
  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const test::ToolRun run =
        test::RunQuarv({"export", "-q", "-f", "png", "-j", jobs, "-o", "out", "t.quarv"}, test::InFolder(dir));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Bytes file = test::ReadBytes(dir / "out/t.png");
    if (first.empty()) {
      first = file;
      const test::DecodedPng png = test::DecodePng(dir / "out/t.png");
      ASSERT_TRUE(png.ok);
      EXPECT_EQ(png.width, w);
      EXPECT_EQ(png.height, h);
      EXPECT_EQ(png.colorType, tag == "DXT1" ? 2 : 6);
      EXPECT_TRUE(png.rgba == expected);
    } else {
      EXPECT_TRUE(file == first);
    }
  }

  std::string why;
  const std::optional<std::string> python = test::PythonWithPillow(why);
  if (!python) {
    std::cout << "[   NOTE   ] no reading by Pillow: " << why << "\n";
    return;
  }
  const std::optional<Bytes> theirs = test::PillowRgba(*python, dir / "out/t.png", why);
  ASSERT_TRUE(theirs.has_value()) << why;
  EXPECT_TRUE(*theirs == expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PiecesThroughQuarv, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.tag) + "_" + info.param.sides.name;
                         });

#ifndef _WIN32
// A process limit (`ulimit -u`) lets no helper start: the export makes
// every piece itself, the same file, and says nothing of it.
TEST(PiecesTest, HelpersThatCannotStartLeaveTheSameFile) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "a user id of its own needs root";
  constexpr std::uint32_t kSide = 1024;
  const Bytes blocks = test::MixedBlocks(BlockFormat::kBc1, kSide, kSide, 5);
  TempDir dir;
  test::WriteBytes(dir / "t.quarv", BuildAsset(MakeSpec("DXT1", 300, kSide, kSide, blocks)));
  test::fs::permissions(dir.path(), test::fs::perms::all);
  test::ToolOptions options = test::InFolder(dir);
  options.processLimit = 1;
#ifdef QUARV_SANITIZED
  options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});  // the leak check needs a thread of its own
#endif
  const test::ToolRun alone = test::RunQuarv({"export", "-q", "-f", "png", "-j", "8", "-o", "a", "t.quarv"}, options);
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_EQ(alone.err, "");
  ASSERT_EQ(
      test::RunQuarv({"export", "-q", "-f", "png", "-j", "8", "-o", "b", "t.quarv"}, test::InFolder(dir)).exitCode, 0);
  EXPECT_TRUE(test::ReadBytes(dir / "a/t.png") == test::ReadBytes(dir / "b/t.png"));
  const test::DecodedPng png = test::DecodePng(dir / "a/t.png");
  ASSERT_TRUE(png.ok);
  EXPECT_TRUE(png.rgba == test::DecodeLevel(BlockFormat::kBc1, blocks, kSide, kSide));
}
#endif

// Whichever piece the source ends in, nothing is published and an older
// file stays, with helpers at work or without.
TEST(PiecesTest, ASourceThatEndsPartWayWritesNothing) {
  constexpr std::uint32_t kSide = 1024;  // 16 pieces of RGBA rows
  const Bytes blocks = test::MixedBlocks(BlockFormat::kBc3, kSide, kSide, 3);
  TempDir dir;
  const std::string out = dir / "t.png";
  test::WriteBytes(out, Bytes{1, 2, 3});
  for (const std::size_t kept : {blocks.size() / 3, blocks.size() - 16}) {
    for (const unsigned cores : {1u, 8u}) {
      // The first pass reads every block: a source that passes it and then
      // ends is one that shrank between the two.
      struct Shrinking final : platform::ByteSource {
        const Bytes& bytes;
        std::size_t kept;
        int passes = 0;
        std::uint64_t lastEnd = 0;
        Shrinking(const Bytes& b, std::size_t k) : bytes(b), kept(k) {}
        std::uint64_t Size() const override { return bytes.size(); }
        platform::IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override {
          if (offset == 0) ++passes;
          const std::uint64_t limit = passes > 1 ? kept : bytes.size();
          if (offset > limit || count > limit - offset) return platform::IoResult::SourceEnded();
          std::copy_n(bytes.data() + offset, count, into);
          return platform::IoResult::Done();
        }
      } source(blocks, kept);
      CoreShare share(cores);
      const CoreShare::Busy busy(&share);
      EXPECT_EQ(WriteBlockPng(out, source, 0, blocks.size(), BlockFormat::kBc3, kSide, kSide, nullptr, &share).error,
                Error::kInputShrank);
      EXPECT_EQ(test::ReadBytes(out), (Bytes{1, 2, 3}));
      EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"t.png"});
    }
  }
}

// The joiner over bytes that deflate in every way: runs, noise, text, cut
// at every kind of place (a byte, a piece longer than the window, nothing
// before the first) and joined, inflates to the same bytes.
TEST(PiecesTest, JoinedPiecesInflateToTheBytes) {
  std::vector<Bytes> inputs = {Bytes{}, Bytes{0}, Bytes(70000, 'a'), testkit::Noise(100000, 4)};
  Bytes text;
  for (int i = 0; text.size() < 90000; ++i) {
    const std::string line = "row " + std::to_string(i % 97) + " of texels, filtered\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  inputs.push_back(text);
  for (const Bytes& input : inputs) {
    for (std::uint8_t cut : {0, 1, 7, 200, 255}) {
      Bytes fuzzed(input.size() + 1, cut);
      std::copy(input.begin(), input.end(), fuzzed.begin() + 1);
      EXPECT_TRUE(fuzz::JoinPiecesAndInflate(fuzzed.data(), fuzzed.size()));
    }
  }
}

}  // namespace
}  // namespace quarv::test
