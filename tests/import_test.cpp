// quarv import through the built executable: the round trip (export, then
// import of the untouched images, changes nothing; with --force the asset is
// written byte for byte as it was; an edit of one block or texel changes
// exactly its bytes), the failures and their reasons, and what -n, -o and
// --in-place leave behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <png.h>

#include <algorithm>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#include <csignal>
#endif

#include "image/bc_decoder.h"
#include "image/dds_writer.h"
#include "tests/block_util.h"
#include "tests/png_util.h"
#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

constexpr std::uint64_t kTagOffset = 300;

enum class Kind { kDds, kPng };

struct RoundTrip {
  const char* name;
  const char* tag;
  std::uint32_t width, height;
  std::uint32_t levels;  // DXT: the levels the payload holds
  Kind kind;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

bool IsBlocks(const char* tag) { return tag[0] == 'D'; }
BlockFormat FormatOf(const char* tag) { return std::string(tag) == "DXT1" ? BlockFormat::kBc1 : BlockFormat::kBc3; }
std::uint32_t Half(std::uint32_t side) { return side > 1 ? side / 2 : 1; }

// Blocks of every mode, level after level.
Bytes Chain(BlockFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  Bytes payload;
  for (std::uint32_t i = 0; i < levels; ++i) {
    const Bytes level = test::MixedBlocks(format, width, height, i + 7);
    payload.insert(payload.end(), level.begin(), level.end());
    width = Half(width);
    height = Half(height);
  }
  return payload;
}

// The asset of a case: its tag at 300, filler after its data, and texels
// none of which is transparent black (what the export leaves where no
// texel lands).
Bytes AssetOf(const RoundTrip& c) {
  Bytes data;
  if (IsBlocks(c.tag)) {
    data = Chain(FormatOf(c.tag), c.width, c.height, c.levels);
  } else {
    data = testkit::Noise(std::size_t{c.width} * c.height * 4, 11);
    for (std::size_t i = 0; i < data.size(); i += 4) data[i] |= 1;
  }
  testkit::AssetSpec spec = MakeSpec(c.tag, kTagOffset, c.width, c.height, std::move(data));
  spec.trailing = 37;
  Bytes asset = BuildAsset(spec);
  for (std::size_t i = asset.size() - 37; i < asset.size(); ++i) asset[i] = static_cast<std::uint8_t>(i * 7);
  return asset;
}

std::uint64_t DataOffset(const RoundTrip& c) { return kTagOffset + (IsBlocks(c.tag) ? 42 : 43); }

// The byte ranges of the payload an edit of top-level block (bx, by) may
// change: the block, and in each smaller level the blocks over it.
std::set<std::uint64_t> BlocksUnder(const RoundTrip& c, std::uint32_t bx, std::uint32_t by) {
  const BlockFormat format = FormatOf(c.tag);
  std::set<std::uint64_t> bytes;
  std::vector<std::vector<bool>> changed;  // [y][x] of the level
  std::uint32_t width = c.width, height = c.height;
  std::uint64_t offset = 0;
  for (std::uint32_t level = 0; level < c.levels; ++level) {
    const std::uint32_t across = BlocksAlong(width), down = BlocksAlong(height);
    std::vector<std::vector<bool>> here(down, std::vector<bool>(across, false));
    for (std::uint32_t y = 0; y < down; ++y) {
      for (std::uint32_t x = 0; x < across; ++x) {
        if (level == 0) {
          here[y][x] = x == bx && y == by;
          continue;
        }
        const std::uint32_t pa = static_cast<std::uint32_t>(changed[0].size()),
                            pd = static_cast<std::uint32_t>(changed.size());
        for (std::uint32_t dy = 0; dy < 2; ++dy) {
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            here[y][x] = here[y][x] || changed[std::min(2 * y + dy, pd - 1)][std::min(2 * x + dx, pa - 1)];
          }
        }
      }
    }
    for (std::uint32_t y = 0; y < down; ++y) {
      for (std::uint32_t x = 0; x < across; ++x) {
        if (!here[y][x]) continue;
        const std::uint64_t at = offset + (std::uint64_t{y} * across + x) * BlockBytes(format);
        for (std::uint32_t k = 0; k < BlockBytes(format); ++k) bytes.insert(at + k);
      }
    }
    offset += BlockLevelBytes(format, width, height);
    changed = std::move(here);
    width = Half(width);
    height = Half(height);
  }
  return bytes;
}

std::vector<std::uint64_t> Differences(const Bytes& a, const Bytes& b) {
  std::vector<std::uint64_t> at;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) at.push_back(i);
  }
  return at;
}

std::string StatusOf(const std::string& out) {
  const std::vector<nlohmann::json> objects = test::JsonLines(out);
  return objects.empty() ? std::string() : objects.front().value("status", std::string());
}

const RoundTrip kRoundTrips[] = {
    {"Dxt1TopLevelDds", "DXT1", 8, 4, 1, Kind::kDds},
    {"Dxt1TopLevelPng", "DXT1", 8, 4, 1, Kind::kPng},
    {"Dxt1WholeChainPng", "DXT1", 16, 8, 5, Kind::kPng},
    {"Dxt1OddSidesChainDds", "DXT1", 13, 7, 4, Kind::kDds},
    {"Dxt1OddSidesChainPng", "DXT1", 13, 7, 4, Kind::kPng},
    {"Dxt1RectanglePartChainPng", "DXT1", 64, 32, 3, Kind::kPng},
    {"Dxt5SquareChainDds", "DXT5", 16, 16, 5, Kind::kDds},
    {"Dxt5SquareChainPng", "DXT5", 16, 16, 5, Kind::kPng},
    {"Dxt5RectangleTopLevelPng", "DXT5", 12, 20, 1, Kind::kPng},
    {"Dxt5OddSidesChainPng", "DXT5", 13, 7, 4, Kind::kPng},
    {"Dxt5WideTwoLevelsDds", "DXT5", 32, 8, 2, Kind::kDds},
    {"Dxt5WideTwoLevelsPng", "DXT5", 32, 8, 2, Kind::kPng},
    {"Argb8SquarePng", "ARGB8", 16, 16, 1, Kind::kPng},
    {"Argb8TallPng", "ARGB8", 8, 32, 1, Kind::kPng},
    {"Argb8OddSidesPng", "ARGB8", 13, 7, 1, Kind::kPng},
    {"Rgba8WidePng", "RGBA8", 32, 16, 1, Kind::kPng},
    {"Rgba8OddSidesPng", "RGBA8", 7, 9, 1, Kind::kPng},
    {"Rgba8TinyPng", "RGBA8", 5, 3, 1, Kind::kPng},
};

class ImportRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(ImportRoundTrip, UntouchedIsUnchangedForcedIsTheOriginalAndAnEditChangesItsBytesOnly) {
  const RoundTrip& c = GetParam();
  TempDir dir;
  const Bytes asset = AssetOf(c);
  test::fs::create_directory(dir.path() / "game");
  test::WriteBytes(dir / "game/tex.quarv", asset);
  std::vector<std::string> exportArgs = {"export", "-q", "-o", dir / "images", dir / "game"};
  if (c.kind == Kind::kPng) exportArgs.insert(exportArgs.begin() + 1, {"-f", "png"});
  ASSERT_EQ(test::RunQuarv(exportArgs).exitCode, 0);
  const std::string image = dir / (c.kind == Kind::kPng ? "images/tex.png" : "images/tex.dds");
  ASSERT_TRUE(test::fs::exists(image));

  // Untouched: nothing to write.
  const std::vector<std::string> import = {"import", "--json",    "--images",  dir / "images",
                                           "-o",     dir / "out", dir / "game"};
  test::ToolRun run = test::RunQuarv(import);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(StatusOf(run.out), "unchanged") << run.out;
  EXPECT_FALSE(test::fs::exists(dir / "out"));

  // Forced: the asset as it was, byte for byte.
  std::vector<std::string> forced = import;
  forced.insert(forced.begin() + 1, "--force");
  run = test::RunQuarv(forced);
  EXPECT_EQ(StatusOf(run.out), "imported") << run.out << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "out/tex.quarv"), asset);
  test::fs::remove_all(test::Reach(dir / "out"));

  // One edit: a byte of a block of the DDS, a block's or a texel's pixels of the PNG.
  const std::uint64_t data = DataOffset(c);
  std::set<std::uint64_t> allowed;  // in the asset
  if (c.kind == Kind::kDds) {
    Bytes dds = test::ReadBytes(image);
    const std::uint64_t block = BlockLevelBytes(FormatOf(c.tag), c.width, c.height) / BlockBytes(FormatOf(c.tag)) / 2;
    const std::uint64_t at = block * BlockBytes(FormatOf(c.tag)) + 5;
    dds[128 + at] ^= 0x5A;
    test::WriteBytes(image, dds);
    allowed.insert(data + at);
  } else {
    test::DecodedPng png = test::DecodePng(image);
    ASSERT_TRUE(png.ok);
    const std::size_t stride = std::size_t{c.width} * 4;
    if (IsBlocks(c.tag)) {
      // The last block, partial where a side is not a multiple of 4.
      const std::uint32_t bx = BlocksAlong(c.width) - 1, by = BlocksAlong(c.height) - 1;
      for (std::uint32_t y = by * 4; y < std::min(by * 4 + 4, c.height); ++y) {
        for (std::uint32_t x = bx * 4; x < std::min(bx * 4 + 4, c.width); ++x) {
          const std::uint8_t texel[4] = {200, static_cast<std::uint8_t>(30 + x), 90, 255};
          std::copy(texel, texel + 4, png.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride + x * 4));
        }
      }
      for (const std::uint64_t at : BlocksUnder(c, bx, by)) allowed.insert(data + at);
    } else {
      // A place some texel lands on: the export leaves the others transparent black.
      std::size_t place = 0;
      while (place < png.rgba.size() && png.rgba[place] == 0 && png.rgba[place + 3] == 0) place += 4;
      ASSERT_LT(place, png.rgba.size());
      png.rgba[place] ^= 0x80;
      png.rgba[place + 2] ^= 0x01;
    }
    test::WriteBytes(image, test::ReferencePng(png.rgba, c.width, c.height));
  }
  run = test::RunQuarv(import);
  EXPECT_EQ(StatusOf(run.out), "imported") << run.out << run.err;
  const Bytes written = test::ReadBytes(dir / "out/tex.quarv");
  ASSERT_EQ(written.size(), asset.size());
  EXPECT_EQ(test::ReadBytes(dir / "game/tex.quarv"), asset) << "-o leaves the original as it was";
  const std::vector<std::uint64_t> changed = Differences(asset, written);
  ASSERT_FALSE(changed.empty());
  if (IsBlocks(c.tag)) {
    for (const std::uint64_t at : changed) EXPECT_TRUE(allowed.count(at) == 1) << "byte " << at << " changed";
  } else {
    // Exactly one texel's two bytes, in stored order.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ((changed[0] - data) / 4, (changed[1] - data) / 4);
    EXPECT_EQ(changed[1] - changed[0], 2u);
  }
  // Exported again, the image is the edited one.
  ASSERT_EQ(test::RunQuarv({"import", "--images", dir / "images", "-n", "-o", dir / "again", dir / "out"}).exitCode, 0);
  // Imported again, the same image changes nothing: a block encoded from it
  // is the block its encoding gives.
  run = test::RunQuarv({"import", "--json", "--images", dir / "images", "-o", dir / "again", dir / "out"});
  EXPECT_EQ(StatusOf(run.out), "unchanged") << run.out;
  if (c.kind == Kind::kPng && IsBlocks(c.tag)) {
    // An encoded block decodes near its texels, not to them.
    const test::DecodedPng edited = test::DecodePng(image);
    ASSERT_EQ(test::RunQuarv({"export", "-q", "-f", "png", "-o", dir / "check", dir / "out"}).exitCode, 0);
    const test::DecodedPng back = test::DecodePng(dir / "check/tex.png");
    ASSERT_EQ(back.rgba.size(), edited.rgba.size());
    for (std::size_t i = 0; i < back.rgba.size(); ++i) {
      ASSERT_LE(std::abs(back.rgba[i] - edited.rgba[i]), 8) << "byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// A transparent texel of a DXT1 edit stays transparent (three-colour mode),
// an opaque one opaque.
TEST(Import, Dxt1KeepsOneBitOfAlpha) {
  TempDir dir;
  const Bytes asset = BuildAsset(MakeSpec("DXT1", kTagOffset, 8, 4, test::OpaqueBlocks(BlockFormat::kBc1, 8, 4, 3)));
  test::WriteBytes(dir / "a.quarv", asset);
  std::vector<std::uint8_t> rgba(8 * 4 * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 250;
    rgba[i + 1] = static_cast<std::uint8_t>(i);
    rgba[i + 3] = (i / 4) % 3 == 0 ? 20 : 240;
  }
  test::WriteBytes(dir / "a.png", test::ReferencePng(rgba, 8, 4));
  ASSERT_EQ(test::RunQuarv({"import", "-q", "--in-place", dir / "a.quarv"}).exitCode, 0);
  ASSERT_EQ(test::RunQuarv({"export", "-q", "-f", "png", "-o", dir / "back", dir / "a.quarv"}).exitCode, 0);
  const test::DecodedPng back = test::DecodePng(dir / "back/a.png");
  ASSERT_EQ(back.rgba.size(), rgba.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) EXPECT_EQ(back.rgba[i + 3], rgba[i + 3] < 128 ? 0 : 255) << i;
}

struct Refusal {
  const char* name;
  std::string reason;  // in the failure line
};

// Each way an image can be wrong, said in words that say what to do; no
// asset is written.
TEST(Import, FailuresSayWhy) {
  TempDir dir;
  const Bytes dxt5 = Chain(BlockFormat::kBc3, 16, 16, 5);
  test::fs::create_directory(dir.path() / "in");
  const auto put = [&](const std::string& name, const Bytes& asset) { test::WriteBytes(dir / ("in/" + name), asset); };
  put("sides.quarv", BuildAsset(MakeSpec("DXT5", kTagOffset, 16, 16, dxt5)));
  test::WriteBytes(dir / "in/sides.png", test::ReferencePng(Bytes(8 * 16 * 4, 9), 8, 16));
  put("kind.quarv", BuildAsset(MakeSpec("DXT5", kTagOffset, 8, 4, test::MixedBlocks(BlockFormat::kBc3, 8, 4, 1))));
  test::WriteBytes(dir / "in/kind.dds",
                   test::StandardDds(BlockFormat::kBc1, 8, 4, test::MixedBlocks(BlockFormat::kBc1, 8, 4, 1)));
  put("mips.quarv", BuildAsset(MakeSpec("DXT5", kTagOffset, 16, 16, dxt5)));
  test::WriteBytes(dir / "in/mips.dds",
                   test::StandardDds(BlockFormat::kBc3, 16, 16, Bytes(dxt5.begin(), dxt5.begin() + 256)));
  put("both.quarv", testkit::SmallDxt(1));
  test::WriteBytes(dir / "in/both.dds", test::QuarvSmallDds(1));
  test::WriteBytes(dir / "in/both.png", test::ReferencePng(Bytes(8 * 4 * 4, 1), 8, 4));
  put("broken.quarv", BuildAsset(MakeSpec("RGBA8", kTagOffset, 2, 2, Bytes(16, 3))));
  Bytes broken = test::ReferencePng(Bytes(16, 3), 2, 2);
  broken[19] ^= 1;  // the width in IHDR, which its CRC then refutes
  test::WriteBytes(dir / "in/broken.png", broken);
  put("none.quarv", testkit::SmallDxt(2));

  const test::ToolRun run = test::RunQuarv({"import", "-o", dir / "out", dir / "in"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::string in = test::Native(dir / "in/");
  const std::vector<std::string> lines = {
      "failed " + in + "both.quarv: both images are there: keep the one to import: " + in + "both.dds and " + in +
          "both.png",
      "failed " + in + "broken.quarv <- " + in + "broken.png: the image could not be read: IHDR: CRC error",
      "failed " + in + "kind.quarv <- " + in +
          "kind.dds: the image holds another kind of texture: the DDS holds DXT1, "
          "the asset DXT5",
      "failed " + in + "mips.quarv <- " + in +
          "mips.dds: the DDS holds less data than the asset's texture: the asset "
          "holds 5 mip levels (368 bytes), the DDS 1 (256 bytes): save it with mipmaps",
      "skipped " + in + "none.quarv (no image: " + in + "none.dds or " + in + "none.png)",
      "failed " + in + "sides.quarv <- " + in +
          "sides.png: the image's sides are not the texture's: the image is "
          "8x16, the texture is 16x16",
  };
  const std::vector<std::string> got = test::AssetLines(run.out);
  ASSERT_EQ(got.size(), lines.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(got[i].substr(0, lines[i].size()), lines[i]);
  EXPECT_EQ(test::SummaryLine(run.out).substr(0, 42), "0 imported, 0 unchanged, 1 skipped, 5 fail");
  EXPECT_FALSE(test::fs::exists(dir / "out"));

  // An image of no asset's texture is no failure: a skipped asset alone exits 0.
  EXPECT_EQ(test::RunQuarv({"import", "-q", "-o", dir / "out", dir / "in/none.quarv"}).exitCode, 0);
}

// Another writer's DDS: the DX10 header with a BC1 format holds the texture
// as well; one with another DXGI format says which.
TEST(Import, ADx10DdsIsRead) {
  TempDir dir;
  const Bytes blocks = test::MixedBlocks(BlockFormat::kBc1, 8, 4, 5);
  test::WriteBytes(dir / "a.quarv", BuildAsset(MakeSpec("DXT1", kTagOffset, 8, 4, blocks)));
  const auto dx10 = [&](std::uint8_t dxgi) {
    Bytes dds = test::StandardDds(BlockFormat::kBc1, 8, 4, blocks);
    std::copy_n("DX10", 4, dds.begin() + 84);
    Bytes extension(20, 0);
    extension[0] = dxgi;
    extension[4] = 3;  // a 2D texture
    dds.insert(dds.begin() + 128, extension.begin(), extension.end());
    return dds;
  };
  for (const std::uint8_t bc1 : {70, 71, 72}) {
    test::WriteBytes(dir / "a.dds", dx10(bc1));
    EXPECT_EQ(StatusOf(test::RunQuarv({"import", "--json", "--in-place", dir / "a.quarv"}).out), "unchanged");
  }
  test::WriteBytes(dir / "a.dds", dx10(98));
  const test::ToolRun run = test::RunQuarv({"import", "--in-place", dir / "a.quarv"});
  EXPECT_NE(run.out.find("the DDS holds DXGI format 98, the asset DXT1"), std::string::npos) << run.out;
}

// -n checks and writes nothing; an import must be told where the new assets go.
TEST(Import, DryRunWritesNothingAndTheTargetIsRequired) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(4));
  test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(5));
  const test::ToolRun dry = test::RunQuarv({"import", "-n", "--in-place", dir / "a.quarv"});
  EXPECT_EQ(dry.exitCode, 0);
  EXPECT_EQ(test::AssetLines(dry.out),
            std::vector<std::string>{"would import " + (dir / "a.quarv") + " <- " + (dir / "a.dds") +
                                     " (in place, DXT1, 8x4, 2 blocks changed)"});
  EXPECT_NE(test::SummaryLine(dry.out).find("(dry run: nothing written)"), std::string::npos);
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(4));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"a.dds", "a.quarv"}));

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"import", dir / "a.quarv"}, {"import", "--in-place", "-o", dir / "out", dir / "a.quarv"}}) {
    const test::ToolRun run = test::RunQuarv(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--in-place"), std::string::npos) << run.err;
  }
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(4));

  const test::ToolRun done = test::RunQuarv({"import", "--in-place", dir / "a.quarv"});
  EXPECT_EQ(done.exitCode, 0);
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(5));
}

// A PNG of `rows` (RGBA, top row first) in another of libpng's formats.
Bytes PngAs(const Bytes& rows, std::uint32_t width, std::uint32_t height, png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  Bytes pixels, colourMap;
  std::uint32_t entries = 0;
  for (std::size_t t = 0; t < rows.size(); t += 4) {
    const std::uint8_t* p = rows.data() + t;
    if (format == PNG_FORMAT_RGB) pixels.insert(pixels.end(), p, p + 3);
    if (format == PNG_FORMAT_GRAY) pixels.push_back(p[0]);
    if (format == PNG_FORMAT_LINEAR_Y) {
      const std::uint16_t v = static_cast<std::uint16_t>(p[0] * 257);
      pixels.push_back(static_cast<std::uint8_t>(v));  // the machine's order, as png_uint_16
      pixels.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    if (format == PNG_FORMAT_RGBA_COLORMAP) {
      pixels.push_back(static_cast<std::uint8_t>(entries++));
      colourMap.insert(colourMap.end(), p, p + 4);
    }
  }
  image.colormap_entries = entries;
  png_alloc_size_t size = 0;
  const void* map = colourMap.empty() ? nullptr : colourMap.data();
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, map));
  Bytes file(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, map));
  file.resize(size);
  return file;
}

// Any PNG comes to 8-bit RGBA: RGB, grey, 16-bit grey and a palette holding
// the texels as the asset has them are each its texture unchanged.
TEST(Import, EveryKindOfPngIsReadAsRgba) {
  TempDir dir;
  Bytes texels;
  for (std::uint8_t g = 0; g < 16; ++g) texels.insert(texels.end(), {static_cast<std::uint8_t>(g * 16 + 3), 0, 0, 255});
  for (std::size_t t = 0; t < texels.size(); t += 4) texels[t + 1] = texels[t + 2] = texels[t];
  test::WriteBytes(dir / "a.quarv", BuildAsset(MakeSpec("ARGB8", kTagOffset, 4, 4, texels)));
  ASSERT_EQ(test::RunQuarv({"export", "-q", dir / "a.quarv"}).exitCode, 0);
  const test::DecodedPng exported = test::DecodePng(dir / "a.png");
  ASSERT_TRUE(exported.ok);
  const std::pair<const char*, png_uint_32> formats[] = {{"RGB", PNG_FORMAT_RGB},
                                                         {"grey", PNG_FORMAT_GRAY},
                                                         {"16-bit grey", PNG_FORMAT_LINEAR_Y},
                                                         {"palette", PNG_FORMAT_RGBA_COLORMAP}};
  for (const auto& [name, format] : formats) {
    test::WriteBytes(dir / "a.png", PngAs(exported.rgba, 4, 4, format));
    const test::ToolRun run = test::RunQuarv({"import", "--json", "-o", dir / "out", dir / "a.quarv"});
    EXPECT_EQ(StatusOf(run.out), "unchanged") << name << ": " << run.out;
  }
  Bytes edited = exported.rgba;
  edited[0] = 0xFF;
  edited[1] = edited[2] = 0xFF;
  test::WriteBytes(dir / "a.png", PngAs(edited, 4, 4, PNG_FORMAT_GRAY));
  const test::ToolRun run = test::RunQuarv({"import", "-o", dir / "out", dir / "a.quarv"});
  EXPECT_NE(run.out.find("1 texel changed"), std::string::npos) << run.out;
}

// A --images folder that is not there, or is a file, would find no image and
// skip every asset with success: it is a usage error before anything runs.
TEST(Import, AnImagesFolderThatIsNoFolderIsAUsageError) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(4));
  test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(5));
  test::WriteBytes(dir / "file", Bytes(3, 1));
  const std::pair<std::string, std::string> cases[] = {{dir / "missing", "no such folder"},
                                                       {dir / "file", "not a folder"}};
  for (const auto& [images, why] : cases) {
    for (const char* where : {"--in-place", "-o"}) {
      std::vector<std::string> args = {"import", "--images", images, where};
      if (std::string(where) == "-o") args.push_back(dir / "out");
      args.push_back(dir / "a.quarv");
      const test::ToolRun run = test::RunQuarv(args);
      EXPECT_EQ(run.exitCode, 2) << images << " " << where << ": " << run.out;
      EXPECT_NE(run.err.find("--images " + images + ": " + why), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(4));
  EXPECT_FALSE(test::fs::exists(dir / "out"));
  // The images' folder given as the asset's own, with a separator after it,
  // is a folder like any other.
  EXPECT_EQ(test::RunQuarv({"import", "-q", "--images", dir / "", "--in-place", dir / "a.quarv"}).exitCode, 0);
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(5));
}

// No file the import reads is the one it writes: the asset itself under an
// -o naming its own folder, and the image under an -o naming the images'
// folder or, in place, for an asset named as its own image. Each is a
// failure with its reason, also in a dry run, and nothing changes.
TEST(Import, NeverWritesOverWhatItReads) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "tex");
  test::fs::create_directories(dir.path() / "e");
  // pic.png is an RGBA8 asset, whose image is e/pic.png; pic.dds a DXT1 one,
  // whose image is e/pic.dds.
  const Bytes rgba = BuildAsset(MakeSpec("RGBA8", kTagOffset, 2, 2, Bytes(16, 3)));
  test::WriteBytes(dir / "tex/pic.png", rgba);
  test::WriteBytes(dir / "tex/pic.dds", testkit::SmallDxt(4));
  const Bytes editedPng = test::ReferencePng(Bytes(16, 9), 2, 2);
  test::WriteBytes(dir / "e/pic.png", editedPng);
  test::WriteBytes(dir / "e/pic.dds", test::QuarvSmallDds(5));
  test::WriteBytes(dir / "tex/a.quarv", testkit::SmallDxt(6));
  test::WriteBytes(dir / "tex/a.dds", test::QuarvSmallDds(7));

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string problem;
    std::string words;
  };
  const std::vector<Case> cases = {
      {{"--images", dir / "e", "-o", dir / "e", dir / "tex/pic.png"},
       dir / "tex/pic.png",
       "image_is_output",
       "the new asset would replace the image it is made from: give -o another folder than the images'"},
      {{"--images", dir / "e", "-o", dir / "e", dir / "tex/pic.dds"},
       dir / "tex/pic.dds",
       "image_is_output",
       "the new asset would replace the image it is made from: give -o another folder than the images'"},
      {{"--in-place", dir / "tex/pic.png"},
       dir / "tex/pic.png",
       "image_is_output",
       "the new asset would replace the image it is made from: the asset is its own image"},
      {{"-o", dir / "tex", dir / "tex/a.quarv"}, dir / "tex/a.quarv", "own_input", "it would overwrite its own input"},
  };
  for (const Case& c : cases) {
    for (const bool dry : {false, true}) {
      std::vector<std::string> args = {"import", "--json"};
      if (dry) args.push_back("-n");
      args.insert(args.end(), c.args.begin(), c.args.end());
      const test::ToolRun run = test::RunQuarv(args);
      EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
      const std::vector<nlohmann::json> objects = test::JsonLines(run.out);
      ASSERT_EQ(objects.size(), 2u) << run.out;
      EXPECT_EQ(objects[0]["input"], c.input);
      EXPECT_EQ(objects[0]["status"], "failed");
      EXPECT_EQ(objects[0]["problem"], c.problem) << run.out;
      EXPECT_EQ(objects[0]["reason"].get<std::string>().substr(0, c.words.size()), c.words) << run.out;
    }
  }
  EXPECT_EQ(test::ReadBytes(dir / "e/pic.png"), editedPng);
  EXPECT_EQ(test::ReadBytes(dir / "e/pic.dds"), test::QuarvSmallDds(5));
  EXPECT_EQ(test::ReadBytes(dir / "tex/pic.png"), rgba);
  EXPECT_EQ(test::ReadBytes(dir / "tex/a.quarv"), testkit::SmallDxt(6));
}

// "bytes" of an imported asset is the size written; and every path field has
// its exact bytes beside it when it is not UTF-8, the image's too.
TEST(Import, JsonSaysTheSizeWrittenAndKeepsTheImagesBytes) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(4));
  test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(5));
  const test::ToolRun run = test::RunQuarv({"import", "--json", "-o", "out", "a.quarv"}, test::InFolder(dir));
  const std::vector<nlohmann::json> objects = test::JsonLines(run.out);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  EXPECT_EQ(objects[0]["status"], "imported");
  EXPECT_EQ(objects[0]["bytes"], testkit::SmallDxt(4).size());
  EXPECT_EQ(objects[1]["bytes"], testkit::SmallDxt(4).size());
  EXPECT_EQ(objects[0]["image"], "a.dds");
  EXPECT_FALSE(objects[0].contains("image_hex"));
#ifndef _WIN32
  // A Linux name need not be UTF-8: U+FFFD for each stray byte in the name,
  // the exact bytes in its twin.
  test::fs::create_directory(dir.path() / "e");
  test::WriteBytes(dir.path() / "caf\xe9.quarv", testkit::SmallDxt(4));
  test::WriteBytes(dir.path() / "e/caf\xe9.dds", test::QuarvSmallDds(5));
  const test::ToolRun odd =
      test::RunQuarv({"import", "--json", "--images", "e", "-o", "out", "caf\xe9.quarv"}, test::InFolder(dir));
  const std::vector<nlohmann::json> got = test::JsonLines(odd.out);
  ASSERT_EQ(got.size(), 2u) << odd.out;
  EXPECT_EQ(got[0]["status"], "imported");
  EXPECT_EQ(got[0]["input_hex"], "636166e92e7175617276");
  EXPECT_EQ(got[0]["output_hex"], "6f75742f636166e92e7175617276");
  EXPECT_EQ(got[0]["image"], "e/caf\xef\xbf\xbd.dds");
  EXPECT_EQ(got[0]["image_hex"], "652f636166e92e646473");
#endif
}

// A DDS is compared block by block: an edit anywhere in a DXT5 block, in
// its alpha half and its colour half alike, counts the block once.
TEST(Import, ADdsEditCountsEachBlockOnce) {
  TempDir dir;
  const Bytes blocks = test::MixedBlocks(BlockFormat::kBc3, 16, 4, 3);
  test::WriteBytes(dir / "a.quarv", BuildAsset(MakeSpec("DXT5", kTagOffset, 16, 4, blocks)));
  const std::pair<std::vector<std::size_t>, int> cases[] = {
      {{2, 13}, 1},          // both halves of block 0
      {{0, 7, 8, 15}, 1},    // its first and last bytes of each half
      {{15, 16}, 2},         // the end of block 0, the start of block 1
      {{1, 17, 33, 63}, 4},  // one byte of every block
  };
  for (const auto& [bytes, count] : cases) {
    Bytes edited = blocks;
    for (const std::size_t at : bytes) edited[at] ^= 0x21;
    test::WriteBytes(dir / "a.dds", test::StandardDds(BlockFormat::kBc3, 16, 4, edited));
    const test::ToolRun run = test::RunQuarv({"import", "--json", "-n", "-o", dir / "out", dir / "a.quarv"});
    const std::vector<nlohmann::json> objects = test::JsonLines(run.out);
    ASSERT_FALSE(objects.empty()) << run.err;
    EXPECT_EQ(objects[0]["changed"], count) << testing::PrintToString(bytes) << ": " << run.out;
  }
}

// The smaller levels under an edit are made again from the edited level:
// each texel the mean of the four above, rounded to nearest, encoded anew,
// an edit in the last row of blocks included. Alpha tells it exactly: a
// block of one alpha encodes to it.
TEST(Import, SmallerLevelsAreTheRoundedMeanOfTheEditEncodedAnew) {
  TempDir dir;
  const auto block = [](std::uint8_t alpha) {
    // DXT5: both alpha ends `alpha`, every index 0; one grey colour.
    return Bytes{alpha, alpha, 0, 0, 0, 0, 0, 0, 0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0};
  };
  Bytes payload;
  const std::uint32_t levels[][2] = {{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}};
  for (std::size_t level = 0; level < std::size(levels); ++level) {
    const std::uint32_t count = BlocksAlong(levels[level][0]) * BlocksAlong(levels[level][1]);
    for (std::uint32_t b = 0; b < count; ++b) {
      const Bytes one = block(level == 0 ? 101 : 50);
      payload.insert(payload.end(), one.begin(), one.end());
    }
  }
  test::WriteBytes(dir / "a.quarv", BuildAsset(MakeSpec("DXT5", kTagOffset, 16, 16, payload)));
  ASSERT_EQ(test::RunQuarv({"export", "-q", "-f", "png", dir / "a.quarv"}).exitCode, 0);
  test::DecodedPng png = test::DecodePng(dir / "a.png");
  ASSERT_TRUE(png.ok);
  // The last row of blocks only: one texel of each 2x2 square 100, the
  // others 101, whose mean 100.75 is 101 rounded and 100 truncated.
  for (std::uint32_t y = 12; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) png.rgba[(y * 16 + x) * 4 + 3] = x % 2 == 0 && y % 2 == 0 ? 100 : 101;
  }
  test::WriteBytes(dir / "a.png", test::ReferencePng(png.rgba, 16, 16));
  const test::ToolRun run = test::RunQuarv({"import", "--json", "-o", dir / "out", dir / "a.quarv"});
  ASSERT_EQ(StatusOf(run.out), "imported") << run.out << run.err;
  EXPECT_EQ(test::JsonLines(run.out)[0]["changed"], 4);

  const Bytes written = test::ReadBytes(dir / "out/a.quarv");
  std::uint64_t offset = kTagOffset + 42 + BlockLevelBytes(BlockFormat::kBc3, 16, 16);
  for (std::size_t level = 1; level < std::size(levels); ++level) {
    const std::uint32_t width = levels[level][0], height = levels[level][1];
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (std::uint32_t by = 0; by < BlocksAlong(height); ++by) {
      const std::uint64_t at = offset + by * BlockRowBytes(BlockFormat::kBc3, width);
      ASSERT_LE(at + BlockRowBytes(BlockFormat::kBc3, width), written.size());
      DecodeBlockRow(BlockFormat::kBc3, written.data() + at, width, std::min<std::uint32_t>(4, height - by * 4),
                     rgba.data() + std::size_t{by} * 4 * width * 4, std::size_t{width} * 4);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Level 1's first row of blocks lies over no edit and keeps its bytes.
        const int expected = level == 1 && y < 4 ? 50 : 101;
        ASSERT_EQ(rgba[(std::size_t{y} * width + x) * 4 + 3], expected)
            << "level " << level << " (" << x << ", " << y << ")";
      }
    }
    offset += BlockLevelBytes(BlockFormat::kBc3, width, height);
  }
}

#ifndef _WIN32
// In place through the pending file: the mode kept, a read-only asset
// refused, and a kill while it is written leaves the old asset.
TEST(Import, InPlaceKeepsTheModeAndRefusesReadOnly) {
  for (const mode_t mode : {0640, 0444}) {
    TempDir dir;
    test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(6));
    test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(7));
    test::GiveToToolUser(dir.path().string());
    test::GiveToToolUser(dir / "a.quarv");
    test::GiveToToolUser(dir / "a.dds");
    ASSERT_EQ(chmod((dir / "a.quarv").c_str(), mode), 0);
    test::ToolOptions options;
    options.unprivileged = true;
    const test::ToolRun run = test::RunQuarv({"import", "-q", "--in-place", dir / "a.quarv"}, options);
    struct stat info {};
    ASSERT_EQ(stat((dir / "a.quarv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode);
    if (mode == 0444) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.out.find("read-only"), std::string::npos) << run.out;
      EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(6));
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(7));
    }
    chmod((dir / "a.quarv").c_str(), 0644);
  }
}

// The read-only file in place is the asset itself, and a dry run says so
// as the real run does.
TEST(Import, AReadOnlyAssetIsNamedAsTheAssetAlsoInADryRun) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(6));
  test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(7));
  for (const char* name : {"", "a.quarv", "a.dds"}) test::GiveToToolUser(dir / name);
  ASSERT_EQ(chmod((dir / "a.quarv").c_str(), 0444), 0);
  test::ToolOptions options;
  options.unprivileged = true;
  const std::string line = "failed " + (dir / "a.quarv") + " <- " + (dir / "a.dds") +
                           ": the asset is read-only: make it writable to import it in place, or import with -o";
  for (const bool dry : {false, true}) {
    std::vector<std::string> args = {"import", "--in-place", dir / "a.quarv"};
    if (dry) args.insert(args.begin() + 1, "-n");
    const test::ToolRun run = test::RunQuarv(args, options);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(test::AssetLines(run.out), std::vector<std::string>{line});
    args.insert(args.begin() + 1, "--json");
    const nlohmann::json object = test::JsonLines(test::RunQuarv(args, options).out).at(0);
    EXPECT_EQ(object["problem"], "read_only_output");
    EXPECT_EQ(object["reason"], line.substr(line.find("the asset is")));
  }
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(6));
}

// In place, the asset keeps its owner and group; where the system does not
// let this user give the new file to them, the asset is left as it was and
// the failure says why, a dry run too.
TEST(Import, InPlaceKeepsTheOwnerOrRefuses) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "giving files to other users needs root";
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(6));
  test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(7));
  ASSERT_EQ(chown((dir / "a.quarv").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod((dir / "a.quarv").c_str(), 0640), 0);
  const test::ToolRun root = test::RunQuarv({"import", "-q", "--in-place", dir / "a.quarv"});
  EXPECT_EQ(root.exitCode, 0) << root.out;
  struct stat info {};
  ASSERT_EQ(stat((dir / "a.quarv").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(7));

  // Root's asset that anyone may write, in nobody's folder: nobody may
  // replace it, but not give the new file to root.
  test::WriteBytes(dir / "a.dds", test::QuarvSmallDds(8));
  ASSERT_EQ(chown((dir / "a.quarv").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod((dir / "a.quarv").c_str(), 0666), 0);
  test::GiveToToolUser(dir.path().string());
  test::GiveToToolUser(dir / "a.dds");
  test::ToolOptions nobody;
  nobody.unprivileged = true;
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"import", "--json", "--in-place", dir / "a.quarv"};
    if (dry) args.insert(args.begin() + 1, "-n");
    const test::ToolRun run = test::RunQuarv(args, nobody);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::vector<nlohmann::json> objects = test::JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << run.out;
    EXPECT_EQ(objects[0]["problem"], "owner_not_kept");
    EXPECT_EQ(objects[0]["reason"],
              "the new asset could not be given the asset's owner and group: import as its owner (or as root), or "
              "with -o");
  }
  ASSERT_EQ(stat((dir / "a.quarv").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), testkit::SmallDxt(7));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"a.dds", "a.quarv"}));
}

// In place through a symbolic link, the file it leads to is replaced and the
// link stays, as editors leave it; a file with other names (hard links) is
// refused, since a new file would part it from them and they would keep the
// old texture.
TEST(Import, InPlaceReplacesALinksTargetAndRefusesAHardLinkedAsset) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "real");
  test::fs::create_directories(dir.path() / "tex");
  test::WriteBytes(dir / "real/a.quarv", testkit::SmallDxt(4));
  test::fs::create_symlink("../real/a.quarv", dir.path() / "tex/link.quarv");
  test::WriteBytes(dir / "tex/link.dds", test::QuarvSmallDds(5));
  const test::ToolRun run = test::RunQuarv({"import", "--in-place", dir / "tex/link.quarv"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(test::AssetLines(run.out),
            std::vector<std::string>{"imported " + (dir / "tex/link.quarv") + " <- " + (dir / "tex/link.dds") +
                                     " (in place, DXT1, 8x4, 2 blocks changed, " +
                                     std::to_string(testkit::SmallDxt(5).size()) + " bytes)"});
  ASSERT_TRUE(test::fs::is_symlink(dir.path() / "tex/link.quarv"));
  EXPECT_EQ(test::fs::read_symlink(dir.path() / "tex/link.quarv"), "../real/a.quarv");
  EXPECT_EQ(test::ReadBytes(dir / "real/a.quarv"), testkit::SmallDxt(5));
  EXPECT_EQ(test::ListNames(dir.path() / "tex"), (std::vector<std::string>{"link.dds", "link.quarv"}));
  EXPECT_EQ(test::ListNames(dir.path() / "real"), std::vector<std::string>{"a.quarv"});

  test::fs::create_directories(dir.path() / "hard");
  test::WriteBytes(dir / "hard/a.quarv", testkit::SmallDxt(4));
  test::fs::create_hard_link(dir.path() / "hard/a.quarv", dir.path() / "hard/b.quarv");
  test::WriteBytes(dir / "hard/a.dds", test::QuarvSmallDds(5));
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"import", "--in-place", dir / "hard/a.quarv"};
    if (dry) args.insert(args.begin() + 1, "-n");
    const test::ToolRun refused = test::RunQuarv(args);
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_EQ(test::AssetLines(refused.out),
              std::vector<std::string>{"failed " + (dir / "hard/a.quarv") + " <- " + (dir / "hard/a.dds") +
                                       ": the asset has other names (hard links), which would keep the old texture: "
                                       "import with -o and copy the new asset over it"});
  }
  EXPECT_EQ(test::ReadBytes(dir / "hard/a.quarv"), testkit::SmallDxt(4));
  EXPECT_EQ(test::fs::hard_link_count(dir.path() / "hard/a.quarv"), 2u);
  // With -o, the new asset is a file of its own: nothing to part.
  EXPECT_EQ(test::RunQuarv({"import", "-q", "-o", dir / "out", dir / "hard/a.quarv"}).exitCode, 0);
  EXPECT_EQ(test::ReadBytes(dir / "out/a.quarv"), testkit::SmallDxt(5));
}

// NAME.quarv, a large DXT5, and NAME.png, which changes every block of it:
// an import that takes a while. Answers the asset.
Bytes WriteSlowImport(const TempDir& dir, const std::string& name) {
  const std::uint32_t side = 2048;
  const Bytes asset =
      BuildAsset(MakeSpec("DXT5", kTagOffset, side, side, test::MixedBlocks(BlockFormat::kBc3, side, side, 2)));
  test::WriteBytes(dir / (name + ".quarv"), asset);
  test::WriteBytes(dir / (name + ".png"), test::ReferencePng(Noise(std::size_t{side} * side * 4, 3), side, side));
  return asset;
}

TEST(Import, AKilledInPlaceImportLeavesTheOldAsset) {
  TempDir dir;
  const Bytes asset = WriteSlowImport(dir, "big");
  const test::StartedTool tool = test::StartTool({"import", "--in-place", dir / "big.quarv"}, [] {
    test::ToolOptions options;
    options.executable = QUARV_CLI_EXE;
    return options;
  }());
  ASSERT_TRUE(test::WaitWhileRunning(tool.pid, [&] { return test::HoldsUnnamedFileIn(tool.pid, dir.path()); }));
  kill(tool.pid, SIGKILL);
  EXPECT_EQ(test::FinishTool(tool).exitCode, 128 + SIGKILL);
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"big.png", "big.quarv"}));
  EXPECT_EQ(test::ReadBytes(dir / "big.quarv"), asset);
}

// An interrupt ends the run at once, but every asset it changed has its line:
// the small assets after a slow first one are in place long before their
// lines' turn, which comes only after the first one's.
TEST(Import, AnInterruptedInPlaceImportTellsOfEveryAssetItReplaced) {
  TempDir dir;
  const Bytes big = WriteSlowImport(dir, "a");
  std::vector<std::string> small;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "b" + std::to_string(10 + i);
    test::WriteBytes(dir / (name + ".quarv"), testkit::SmallDxt(4));
    test::WriteBytes(dir / (name + ".dds"), test::QuarvSmallDds(5));
    small.push_back(name);
  }
  const auto replaced = [&] {
    std::set<std::string> names;
    for (const std::string& name : small) {
      if (test::ReadBytes(dir / (name + ".quarv")) != testkit::SmallDxt(4)) names.insert(name);
    }
    return names;
  };
  test::ToolOptions options;
  options.executable = QUARV_CLI_EXE;
  const test::StartedTool tool = test::StartTool({"import", "-j", "4", "--in-place", dir.path().string()}, options);
  ASSERT_TRUE(test::WaitWhileRunning(tool.pid, [&] { return replaced().size() >= 8; }));
  // The slow one is still under way, so no line has had its turn yet.
  ASSERT_EQ(test::ReadBytes(dir / "a.quarv"), big);
  kill(tool.pid, SIGINT);
  const test::ToolRun run = test::FinishTool(tool);
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.out << run.err;

  std::set<std::string> told;
  for (const std::string& line : test::OutputLines(run.out)) {
    const std::string start = "imported " + (dir / "");
    ASSERT_EQ(line.substr(0, start.size()), start) << run.out;
    const std::string name = line.substr(start.size(), line.find(".quarv") - start.size());
    EXPECT_EQ(line, "imported " + (dir / (name + ".quarv")) + " <- " + (dir / (name + ".dds")) +
                        " (in place, DXT1, 8x4, 2 blocks changed, " + std::to_string(testkit::SmallDxt(5).size()) +
                        " bytes)");
    EXPECT_TRUE(told.insert(name).second) << "twice: " << line;
  }
  EXPECT_EQ(told, replaced()) << run.out;
  EXPECT_EQ(test::ReadBytes(dir / "a.quarv"), big);
  EXPECT_EQ(test::ListNames(dir.path()).size(), 82u) << "nothing pending is left";
}
#endif

}  // namespace
}  // namespace quarv::test
