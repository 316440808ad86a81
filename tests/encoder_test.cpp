// The import's block encoder: on a fixed picture it decodes within its
// quality floor and never worse, block by block, than stb_dxt's
// high-quality encoding it starts from, and so are blocks of a nearly flat
// colour, whose alpha it still refines; through the built `quarv import`,
// blocks an earlier import wrote with stb_dxt are still known as unchanged,
// and a large texture split across threads gives the bytes of `-j 1`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bc_decoder.h"
#include "image/bc_encoder.h"
#include "tests/png_util.h"
#include "tests/run_output.h"
#include "tests/test_util.h"
#include "tools/asset_builder.h"

#include "image/stb_dxt_static.h"

namespace quarv {
namespace {

using test::Bytes;
using test::TempDir;

// A picture with what real ones have: smooth gradients, noise, hard edges
// between unrelated colours, and (for BC3) an alpha that varies on its own.
std::vector<std::uint8_t> Picture(std::uint32_t side, bool alpha) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  std::uint32_t seed = 99;
  const auto noise = [&] { return static_cast<int>((seed = seed * 1664525u + 1013904223u) >> 28) - 8; };
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* t = rgba.data() + (std::size_t{y} * side + x) * 4;
      const bool edge = ((x / 13) + (y / 9)) % 3 == 0;
      const int r = edge ? 230 - static_cast<int>(y) : static_cast<int>(x * 2);
      const int g = edge ? 40 + static_cast<int>(x) / 2 : static_cast<int>((x + y) & 255);
      const int b = static_cast<int>(128 + 100 * std::sin(x * 0.05 + y * 0.11));
      t[0] = static_cast<std::uint8_t>(std::clamp(r + noise(), 0, 255));
      t[1] = static_cast<std::uint8_t>(std::clamp(g + noise(), 0, 255));
      t[2] = static_cast<std::uint8_t>(std::clamp(b + noise(), 0, 255));
      t[3] = alpha ? static_cast<std::uint8_t>(
                         std::clamp(static_cast<int>(128 + 120 * std::cos(x * 0.07 - y * 0.03)) + noise() * 2, 0, 255))
                   : 255;
    }
  }
  return rgba;
}

// The squared error of a block as the export decodes it.
long long BlockError(BlockFormat format, const std::uint8_t* block, const std::uint8_t texels[64]) {
  std::uint8_t decoded[64];
  DecodeBlockRow(format, block, 4, 4, decoded, 16);
  const int channels = format == BlockFormat::kBc1 ? 3 : 4;
  long long error = 0;
  for (int i = 0; i < 16; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      const int d = decoded[i * 4 + ch] - texels[i * 4 + ch];
      error += d * d;
    }
  }
  return error;
}

double Psnr(long long squares, std::size_t values) {
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(values) / static_cast<double>(squares));
}

struct Quality {
  const char* name;
  BlockFormat format;
  bool alpha;
  double floor;  // dB, on this picture, where stb_dxt gives 0.13 dB less
};

void PrintTo(const Quality& q, std::ostream* os) { *os << q.name; }

class EncoderQuality : public testing::TestWithParam<Quality> {};

// Every block at most stb's error, the picture at its floor and clearly
// above stb's, and `earlier` exactly stb's bytes (what imports wrote before).
TEST_P(EncoderQuality, NoBlockWorseThanItsStartAndThePictureAtItsFloor) {
  const Quality& q = GetParam();
  const std::uint32_t side = 128;
  const std::vector<std::uint8_t> rgba = Picture(side, q.alpha);
  const std::size_t unit = BlockBytes(q.format);
  long long ours = 0, theirs = 0;
  for (std::uint32_t by = 0; by < side / 4; ++by) {
    for (std::uint32_t bx = 0; bx < side / 4; ++bx) {
      std::uint8_t texels[64];
      for (std::uint32_t r = 0; r < 4; ++r) {
        std::memcpy(texels + r * 16, rgba.data() + ((std::size_t{by} * 4 + r) * side + bx * 4) * 4, 16);
      }
      std::uint8_t block[16], earlier[16], stb[16];
      EncodeBlock(q.format, texels, block, earlier);
      stb_compress_dxt_block(stb, texels, q.format == BlockFormat::kBc3, STB_DXT_HIGHQUAL);
      ASSERT_EQ(std::memcmp(earlier, stb, unit), 0) << "block " << bx << ", " << by;
      const long long mine = BlockError(q.format, block, texels), start = BlockError(q.format, stb, texels);
      ASSERT_LE(mine, start) << "block " << bx << ", " << by;
      ours += mine;
      theirs += start;
    }
  }
  const std::size_t values = std::size_t{side} * side * (q.format == BlockFormat::kBc1 ? 3 : 4);
  EXPECT_GE(Psnr(ours, values), q.floor) << "stb_dxt: " << Psnr(theirs, values) << " dB";
  EXPECT_GE(Psnr(ours, values), Psnr(theirs, values) + 0.1);
}

const Quality kQualities[] = {
    {"Dxt1", BlockFormat::kBc1, false, 33.85},
    {"Dxt5", BlockFormat::kBc3, true, 35.05},
};

INSTANTIATE_TEST_SUITE_P(Formats, EncoderQuality, testing::ValuesIn(kQualities),
                         [](const testing::TestParamInfo<Quality>& info) { return std::string(info.param.name); });

// Blocks of one colour and up to one more, which stb_dxt already encodes
// within a step and the colour refinement leaves alone, under an alpha of
// its own that still wants refining: each still at most stb's error with
// `earlier` stb's bytes, and BC3's alpha still better than stb's.
TEST(EncoderQuality, NearlyFlatColourLeftToStbButNotItsAlpha) {
  for (const BlockFormat format : {BlockFormat::kBc1, BlockFormat::kBc3}) {
    SCOPED_TRACE(format == BlockFormat::kBc1 ? "DXT1" : "DXT5");
    const std::size_t unit = BlockBytes(format);
    std::uint32_t seed = 7;
    const auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    long long ours = 0, theirs = 0;
    for (int n = 0; n < 64; ++n) {
      // Colours that 5:6:5 holds exactly, so that stb's start is within a
      // step of every texel.
      const std::uint32_t red = next() % 32, green = next() % 64, blue = next() % 32;
      const int base[3] = {static_cast<int>(red << 3 | red >> 2), static_cast<int>(green << 2 | green >> 4),
                           static_cast<int>(blue << 3 | blue >> 2)};
      std::uint8_t texels[64];
      for (int i = 0; i < 16; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
          texels[i * 4 + ch] = static_cast<std::uint8_t>(std::clamp(base[ch] + static_cast<int>(next() % 2), 0, 255));
        }
        texels[i * 4 + 3] = format == BlockFormat::kBc1 ? 255 : static_cast<std::uint8_t>(40 + i * 11 + next() % 9);
      }
      std::uint8_t block[16], earlier[16], stb[16];
      EncodeBlock(format, texels, block, earlier);
      stb_compress_dxt_block(stb, texels, format == BlockFormat::kBc3, STB_DXT_HIGHQUAL);
      ASSERT_EQ(std::memcmp(earlier, stb, unit), 0) << "block " << n;
      const long long mine = BlockError(format, block, texels), start = BlockError(format, stb, texels);
      ASSERT_LE(mine, start) << "block " << n;
      ours += mine;
      theirs += start;
    }
    if (format == BlockFormat::kBc3) {
      EXPECT_LT(ours, theirs);
    }
  }
}

// The blocks of `rgba` as stb_dxt's high-quality mode encodes them: what an
// import wrote before the encoder refined its start.
Bytes StbBlocks(BlockFormat format, const std::vector<std::uint8_t>& rgba, std::uint32_t side) {
  Bytes blocks;
  for (std::uint32_t by = 0; by < side / 4; ++by) {
    for (std::uint32_t bx = 0; bx < side / 4; ++bx) {
      std::uint8_t texels[64], block[16];
      for (std::uint32_t r = 0; r < 4; ++r) {
        std::memcpy(texels + r * 16, rgba.data() + ((std::size_t{by} * 4 + r) * side + bx * 4) * 4, 16);
      }
      stb_compress_dxt_block(block, texels, format == BlockFormat::kBc3, STB_DXT_HIGHQUAL);
      blocks.insert(blocks.end(), block, block + BlockBytes(format));
    }
  }
  return blocks;
}

// An asset an earlier import wrote, with the image it was imported from:
// that image is still the texture as it is, and an edit of one block
// changes that block's bytes alone.
TEST(EncoderImport, BlocksAnEarlierImportEncodedAreUnchanged) {
  for (const BlockFormat format : {BlockFormat::kBc1, BlockFormat::kBc3}) {
    SCOPED_TRACE(format == BlockFormat::kBc1 ? "DXT1" : "DXT5");
    TempDir dir;
    const std::uint32_t side = 32;
    std::vector<std::uint8_t> rgba = Picture(side, format == BlockFormat::kBc3);
    const char* tag = format == BlockFormat::kBc1 ? "DXT1" : "DXT5";
    const Bytes asset = testkit::BuildAsset(testkit::MakeSpec(tag, 300, side, side, StbBlocks(format, rgba, side)));
    test::WriteBytes(dir / "a.quarv", asset);
    test::WriteBytes(dir / "a.png", test::ReferencePng(rgba, side, side));
    test::ToolRun run = test::RunQuarv({"import", "-o", dir / "out", dir / "a.quarv"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("unchanged ", 0), 0u) << run.out;
    EXPECT_FALSE(test::fs::exists(dir / "out"));

    // Block (5, 2), made one flat colour.
    for (std::uint32_t y = 8; y < 12; ++y) {
      for (std::uint32_t x = 20; x < 24; ++x) {
        std::uint8_t* t = rgba.data() + (std::size_t{y} * side + x) * 4;
        t[0] = 10;
        t[1] = 200;
        t[2] = 90;
      }
    }
    test::WriteBytes(dir / "a.png", test::ReferencePng(rgba, side, side));
    run = test::RunQuarv({"import", "-o", dir / "out", dir / "a.quarv"});
    EXPECT_NE(run.out.find("1 block changed"), std::string::npos) << run.out;
    const Bytes written = test::ReadBytes(dir / "out/a.quarv");
    ASSERT_EQ(written.size(), asset.size());
    const std::size_t unit = BlockBytes(format), block = (2 * side / 4 + 5) * unit;
    const std::size_t data = written.size() - StbBlocks(format, rgba, side).size();
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (i >= data + block && i < data + block + unit) continue;
      ASSERT_EQ(written[i], asset[i]) << "byte " << i;
    }
  }
}

// Every block of a texture large enough to be split, and of its mip levels,
// changed: the bytes are the same with one job and with several, and with
// them the texture decodes near the image.
TEST(EncoderImport, ALargeTextureSplitAcrossThreadsGivesTheBytesOfOneJob) {
  TempDir dir;
  const std::uint32_t side = 512;
  Bytes payload;
  for (std::uint32_t w = side;; w /= 2) {
    const Bytes level = testkit::Noise(BlockLevelBytes(BlockFormat::kBc1, w, w), w);
    payload.insert(payload.end(), level.begin(), level.end());
    if (w == 1) break;
  }
  test::WriteBytes(dir / "big.quarv", testkit::BuildAsset(testkit::MakeSpec("DXT1", 300, side, side, payload)));
  const std::vector<std::uint8_t> rgba = Picture(side, false);
  test::WriteBytes(dir / "big.png", test::ReferencePng(rgba, side, side));
  Bytes one;
  for (const char* jobs : {"1", "3", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const test::ToolRun run =
        test::RunQuarv({"import", "-q", "-j", jobs, "-o", dir / (std::string("out") + jobs), dir / "big.quarv"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Bytes written = test::ReadBytes(dir / (std::string("out") + jobs + "/big.quarv"));
    if (one.empty()) {
      one = written;
      ASSERT_FALSE(one.empty());
    } else {
      EXPECT_TRUE(written == one);
    }
  }
  ASSERT_EQ(test::RunQuarv({"export", "-q", "-f", "png", "-o", dir / "back", dir / "out8"}).exitCode, 0);
  const test::DecodedPng back = test::DecodePng(dir / "back/big.png");
  ASSERT_EQ(back.rgba.size(), rgba.size());
  long long squares = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    for (int ch = 0; ch < 3; ++ch) squares += (back.rgba[i + ch] - rgba[i + ch]) * (back.rgba[i + ch] - rgba[i + ch]);
  }
  EXPECT_GE(Psnr(squares, rgba.size() / 4 * 3), 30.0);
}

}  // namespace
}  // namespace quarv
