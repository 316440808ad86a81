// quarv's choice of output format and DDS header, through the built
// executable: the standard header by default and the first program's on
// request, DXT1/DXT5 decoded to PNG (RGB where opaque), a payload shorter
// than its image, the options' errors, and what Godot 3 makes of the files.
#include <iostream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image/bc_decoder.h"
#include "image/dds_writer.h"
#include "tests/block_util.h"
#include "tests/image_readers.h"
#include "tests/png_util.h"
#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

const char* TagOf(BlockFormat format) { return format == BlockFormat::kBc1 ? "DXT1" : "DXT5"; }

struct DdsCase {
  const char* name;
  BlockFormat format;
  std::uint32_t width, height;
  std::uint32_t levels;  // in the payload: the top one, or the whole chain
  std::uint32_t flags, linearSize, mipMapCount, caps;
};

void PrintTo(const DdsCase& c, std::ostream* os) { *os << c.name; }

// Chains by hand: 16x8 DXT5 is 128 + 32 + 16 + 16 + 16 bytes in 5 levels;
// 13x7 DXT1 is 4x2 blocks (64 bytes), then 6x3 (2x1: 16), 3x1, 1x1 (8 each).
const DdsCase kDdsCases[] = {
    {"Dxt1TopLevel", BlockFormat::kBc1, 8, 4, 1, 0x81007, 16, 0, 0x1000},
    {"Dxt5WholeChain", BlockFormat::kBc3, 16, 8, 5, 0xA1007, 128, 5, 0x401008},
    {"Dxt1OddSidesWholeChain", BlockFormat::kBc1, 13, 7, 4, 0xA1007, 64, 4, 0x401008},
    {"Dxt5OddSidesTopLevel", BlockFormat::kBc3, 13, 7, 1, 0x81007, 128, 0, 0x1000},
};

Bytes Chain(BlockFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  Bytes payload;
  for (std::uint32_t i = 0; i < levels; ++i) {
    const Bytes level = test::MixedBlocks(format, width, height, i + 1);
    payload.insert(payload.end(), level.begin(), level.end());
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return payload;
}

class QuarvDdsHeader : public testing::TestWithParam<DdsCase> {};

// The standard header by default, field by field; --dds-header original
// writes exactly what the first program writes for the same asset.
TEST_P(QuarvDdsHeader, StandardByDefaultOriginalOnRequest) {
  const DdsCase& c = GetParam();
  const Bytes payload = Chain(c.format, c.width, c.height, c.levels);
  TempDir dir;
  test::fs::create_directories(dir.path() / "first");
  const Bytes asset = BuildAsset(MakeSpec(TagOf(c.format), 300, c.width, c.height, payload));
  test::WriteBytes(dir / "wall.quarv", asset);
  test::WriteBytes(dir / "first/wall.quarv", asset);

  test::ToolRun run = test::RunQuarv({"export", "wall.quarv"}, test::InFolder(dir));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Bytes standard = test::ReadBytes(dir / "wall.dds");
  ASSERT_EQ(standard.size(), 128 + payload.size());
  EXPECT_EQ(Le32At(standard, 8), c.flags);
  EXPECT_EQ(Le32At(standard, 20), c.linearSize);
  EXPECT_EQ(Le32At(standard, 28), c.mipMapCount);
  EXPECT_EQ(Le32At(standard, 80), 0x4u);  // the four-character code alone
  EXPECT_EQ(Le32At(standard, 108), c.caps);
  EXPECT_EQ(standard, test::StandardDds(c.format, c.width, c.height, payload));

  run = test::RunQuarv({"export", "--dds-header", "original", "wall.quarv"}, test::InFolder(dir));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(test::RunTool({dir / "first/wall.quarv"}).out,
            test::Lines({"Emport Succeeded : " + (dir / "first/wall.quarv")}));
  const Bytes first = test::ReadBytes(dir / "first/wall.dds");
  EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), first);
  EXPECT_EQ(first, test::ExpectedDds(TagOf(c.format), payload, c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuarvDdsHeader, testing::ValuesIn(kDdsCases),
                         [](const testing::TestParamInfo<DdsCase>& info) { return info.param.name; });

const test::BlockTextureCase kPngCases[] = {
    {"Dxt1BothModes", BlockFormat::kBc1, 16, 8, false},      {"Dxt1Opaque", BlockFormat::kBc1, 16, 8, true},
    {"Dxt5BothAlphaModes", BlockFormat::kBc3, 16, 8, false}, {"Dxt5Opaque", BlockFormat::kBc3, 8, 8, true},
    {"Dxt1OddSides", BlockFormat::kBc1, 13, 7, false},       {"Dxt5OddSidesOpaque", BlockFormat::kBc3, 6, 10, true},
};

class QuarvBlockPng : public testing::TestWithParam<test::BlockTextureCase> {};

// -f png decodes: every pixel as the decoder gives it (checked against
// Pillow on its own), RGB when every one is opaque, and where Pillow is
// there, within 1 of what it reads from quarv's own DDS of the same asset.
TEST_P(QuarvBlockPng, PixelsColourTypeAndTheLines) {
  const test::BlockTextureCase& c = GetParam();
  const Bytes blocks = c.opaque ? test::OpaqueBlocks(c.format, c.width, c.height, 11)
                                : test::MixedBlocks(c.format, c.width, c.height, 11);
  TempDir dir;
  test::WriteBytes(dir / "wall.quarv", BuildAsset(MakeSpec(TagOf(c.format), 300, c.width, c.height, blocks)));
  const test::ToolRun run = test::RunQuarv({"export", "-f", "png", "--json", "wall.quarv"}, test::InFolder(dir));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<nlohmann::json> objects = AssetObjects(run.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].at("output"), "wall.png");
  EXPECT_EQ(objects[0].at("format"), "png");
  EXPECT_EQ(objects[0].at("tag"), TagOf(c.format));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"wall.png", "wall.quarv"}));

  const test::DecodedPng png = test::DecodePng(dir / "wall.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, c.width);
  EXPECT_EQ(png.height, c.height);
  EXPECT_EQ(png.colorType, c.opaque ? 2 : 6);
  EXPECT_EQ(objects[0].at("bytes"), test::fs::file_size(dir.path() / "wall.png"));
  EXPECT_TRUE(png.rgba == test::DecodeLevel(c.format, blocks, c.width, c.height));

  std::string why;
  const std::optional<std::string> python = test::PythonWithPillow(why);
  if (!python) {
    // Everything above is checked wherever the program runs (under wine
    // too); only the second opinion is missing, which is no reason to call
    // the whole case skipped.
    std::cout << "[   NOTE   ] no comparison with Pillow: " << why << "\n";
    return;
  }
  ASSERT_EQ(test::RunQuarv({"export", "wall.quarv"}, test::InFolder(dir)).exitCode, 0);
  const std::optional<Bytes> theirs = test::PillowRgba(*python, dir / "wall.dds", why);
  ASSERT_TRUE(theirs.has_value()) << why;
  EXPECT_EQ(test::CompareWithinOne(png.rgba, *theirs, c.width), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, QuarvBlockPng, testing::ValuesIn(kPngCases),
                         [](const testing::TestParamInfo<test::BlockTextureCase>& info) { return info.param.name; });

// Only the texels inside the image decide whether a PNG from blocks is RGB:
// a 13 x 7 DXT1 texture whose every block is three-colour, with index 3
// (transparent) in the padding past the last column and the last row alone,
// is opaque, and its PNG is RGB with every texel as decoded.
TEST(QuarvFormats, TransparentPaddingLeavesAnOpaqueTextureRgb) {
  constexpr std::uint32_t kWidth = 13, kHeight = 7;  // 4 x 2 blocks; column 12 and rows 4 to 6 are the last real ones
  Bytes blocks;
  for (std::uint32_t by = 0; by < 2; ++by) {
    for (std::uint32_t bx = 0; bx < 4; ++bx) {
      // c0 <= c1: three-colour, index 0 is c0, opaque.
      const Bytes block = {0x34, 0x12, 0x00, 0xF8};
      blocks.insert(blocks.end(), block.begin(), block.end());
      for (std::uint32_t row = 0; row < 4; ++row) {
        const bool paddingRow = by == 1 && row == 3;
        const std::uint8_t paddingColumns = bx == 3 ? 0xFC : 0x00;  // texels 1 to 3 of the row at index 3
        blocks.push_back(paddingRow ? 0xFF : paddingColumns);
      }
    }
  }
  TempDir dir;
  test::WriteBytes(dir / "w.quarv", BuildAsset(MakeSpec("DXT1", 300, kWidth, kHeight, blocks)));
  const test::ToolRun run = test::RunQuarv({"export", "-f", "png", "w.quarv"}, test::InFolder(dir));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const test::DecodedPng png = test::DecodePng(dir / "w.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.colorType, 2);
  EXPECT_TRUE(png.rgba == test::DecodeLevel(BlockFormat::kBc1, blocks, kWidth, kHeight));
}

// The human line names the format written; info and a dry run name the
// output the chosen format gets; ARGB8/RGBA8 are PNG either way.
TEST(QuarvFormats, TheLinesNameTheFormat) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv",
                   BuildAsset(MakeSpec("DXT1", 300, 8, 4, test::OpaqueBlocks(BlockFormat::kBc1, 8, 4, 1))));
  test::WriteBytes(dir / "b.quarv", BuildAsset(MakeSpec("RGBA8", 300, 2, 2, Bytes(16, 9))));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"export", "a.quarv", "b.quarv"},
       {"exported a.quarv -> a.dds (DXT1, 8x4, DDS, 144 bytes)", "exported b.quarv -> b.png (RGBA8, 2x2, PNG, "}},
      {{"export", "-n", "--format", "png", "a.quarv", "b.quarv"},
       {"would export a.quarv -> a.png (DXT1, 8x4, PNG)", "would export b.quarv -> b.png (RGBA8, 2x2, PNG)"}},
      {{"info", "-f", "png", "a.quarv"},
       {"found a.quarv: DXT1, 8x4, tag at offset 300, 16 bytes of data at offset 342 -> a.png (PNG)"}},
      {{"info", "--format=auto", "a.quarv"},
       {"found a.quarv: DXT1, 8x4, tag at offset 300, 16 bytes of data at offset 342 -> a.dds (DDS)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const test::ToolRun run = test::RunQuarv(c.args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = AssetLines(run.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
  }
}

// -u compares the asset with the output of the chosen format: a current DDS
// does not make its PNG current, and the other way round.
TEST(QuarvFormats, UpdateLooksAtTheChosenFormatsOutput) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(1));
  const auto statusOf = [&](const std::vector<std::string>& args) {
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    const std::vector<nlohmann::json> objects = AssetObjects(run.out);
    return objects.size() == 1
               ? objects[0].at("status").get<std::string>() + " " + objects[0].at("output").get<std::string>()
               : run.out + run.err;
  };
  EXPECT_EQ(statusOf({"export", "-u", "--json", "a.quarv"}), "exported a.dds");
  EXPECT_EQ(statusOf({"export", "-u", "--json", "a.quarv"}), "skipped a.dds");
  EXPECT_EQ(statusOf({"export", "-u", "--json", "-f", "png", "a.quarv"}), "exported a.png");
  EXPECT_EQ(statusOf({"export", "-u", "--json", "-f", "png", "a.quarv"}), "skipped a.png");
  test::fs::remove(dir.path() / "a.dds");
  EXPECT_EQ(statusOf({"export", "-u", "--json", "a.quarv"}), "exported a.dds");
}

// A payload shorter than the full-size image: nothing a reader could open
// can be written from it, so the standard header and PNG refuse with the
// figures; the original header writes it as the first program does.
TEST(QuarvFormats, AShortPayloadFailsWithItsFiguresUnlessTheHeaderIsOriginal) {
  TempDir dir;
  const Bytes payload = test::MixedBlocks(BlockFormat::kBc3, 8, 8, 4);  // 64 bytes
  const Bytes shortPayload(payload.begin(), payload.end() - 1);
  const Bytes asset = BuildAsset(MakeSpec("DXT5", 300, 8, 8, shortPayload));
  test::WriteBytes(dir / "w.quarv", asset);
  const std::string reason =
      "the texture's data is shorter than its full-size image: needs 64 bytes, the asset holds 63 "
      "(--dds-header original writes them as they are)";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"export", "w.quarv"}, {"export", "-f", "png", "w.quarv"}, {"export", "-n", "w.quarv"}}) {
    SCOPED_TRACE(args[1]);
    const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(AssetLines(run.out), std::vector<std::string>{"failed w.quarv: " + reason});
    EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"w.quarv"});
  }
  // The figures of the reason, as numbers, wherever the payload is found short.
  const struct {
    std::vector<std::string> args;
    nlohmann::json format;  // the gallery's failure names none
  } jsonRuns[] = {
      {{"export", "--json", "w.quarv"}, "dds"},
      {{"export", "--json", "-n", "w.quarv"}, "dds"},
      {{"export", "--json", "-f", "png", "w.quarv"}, "png"},
      {{"gallery", "--json", "w.quarv", "-o", "g"}, nullptr},
  };
  for (const auto& c : jsonRuns) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const test::ToolRun json = test::RunQuarv(c.args, test::InFolder(dir));
    const std::vector<nlohmann::json> objects = AssetObjects(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("error"), 2);
    EXPECT_EQ(objects[0].at("problem"), "short_payload");
    EXPECT_EQ(objects[0].at("reason"), reason);
    EXPECT_EQ(objects[0].at("format"), c.format);
    EXPECT_EQ(objects[0].value("needed", nlohmann::json()), 64);
    EXPECT_EQ(objects[0].value("available", nlohmann::json()), 63);
  }
  test::fs::remove_all(dir.path() / "g");

  const test::ToolRun original = test::RunQuarv({"export", "--dds-header", "original", "w.quarv"}, test::InFolder(dir));
  EXPECT_EQ(original.exitCode, 0) << original.out;
  EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedDds("DXT5", shortPayload, 8, 8));
  // The first program, as ever, writes it too.
  test::fs::remove(dir.path() / "w.dds");
  EXPECT_EQ(test::RunTool({dir / "w.quarv"}).out, test::Lines({"Emport Succeeded : " + (dir / "w.quarv")}));
  EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedDds("DXT5", shortPayload, 8, 8));
}

// A side of 0 holds no texel: libpng refuses it as PNG, and a standard
// header would describe an image of no bytes that no reader opens, so the
// standard header refuses it too, for the same reason. The original header
// writes it as the first program does.
TEST(QuarvFormats, ASideOf0FailsUnderTheStandardHeaderAsItDoesAsPng) {
  const struct {
    const char* tag;
    std::uint32_t width, height;
    std::size_t payload;
    const char* says;  // on standard error
  } cases[] = {
      {"DXT1", 0, 4, 16, "DDS error: the image's width is 0"},
      {"DXT5", 8, 0, 32, "DDS error: the image's height is 0"},
  };
  const std::string failed = "failed w.quarv: the image encoder refused the texture (its message is on standard error)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    TempDir dir;
    const Bytes payload(c.payload, 0x5A);
    test::WriteBytes(dir / "w.quarv", BuildAsset(MakeSpec(c.tag, 300, c.width, c.height, payload)));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"export", "w.quarv"},
                                               {"export", "--dds-header", "standard", "w.quarv"},
                                               {"export", "-n", "w.quarv"},
                                               {"export", "-f", "png", "w.quarv"}}) {
      SCOPED_TRACE(args[1]);
      const test::ToolRun run = test::RunQuarv(args, test::InFolder(dir));
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(AssetLines(run.out), std::vector<std::string>{failed});
      if (args[1] != "-f") {
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      }
      EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"w.quarv"});
    }
    const std::vector<nlohmann::json> objects =
        AssetObjects(test::RunQuarv({"export", "--json", "w.quarv"}, test::InFolder(dir)).out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("problem"), "bad_image");
    EXPECT_EQ(objects[0].at("error"), 3);
    EXPECT_EQ(objects[0].at("format"), "dds");

    const test::ToolRun original =
        test::RunQuarv({"export", "--dds-header", "original", "w.quarv"}, test::InFolder(dir));
    EXPECT_EQ(original.exitCode, 0) << original.out;
    EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedDds(c.tag, payload, c.width, c.height));
    test::fs::remove(dir.path() / "w.dds");
    EXPECT_EQ(test::RunTool({dir / "w.quarv"}).out, test::Lines({"Emport Succeeded : " + (dir / "w.quarv")}));
    EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedDds(c.tag, payload, c.width, c.height));
  }
}

TEST(QuarvFormats, OptionErrors) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", testkit::SmallDxt(1));
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"export", "--format", "jpg", "a.quarv"}, "--format \"jpg\": FORMAT must be auto or png"},
      {{"export", "-f", "PNG", "a.quarv"}, "--format \"PNG\": FORMAT must be auto or png"},
      {{"info", "--format=", "a.quarv"}, "--format \"\": FORMAT must be auto or png"},
      {{"export", "--dds-header", "new", "a.quarv"}, "--dds-header \"new\": KIND must be standard or original"},
      {{"export", "a.quarv", "--dds-header"}, "--dds-header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const test::ToolRun run = test::RunQuarv(c.args, test::InFolder(dir));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("quarv: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"a.quarv"});
  }
}

struct GodotCase {
  const char* name;
  BlockFormat format;
  std::uint32_t width, height, levels;
};

void PrintTo(const GodotCase& c, std::ostream* os) { *os << c.name; }

const GodotCase kGodotCases[] = {
    {"Dxt1TopLevel", BlockFormat::kBc1, 8, 8, 1},
    {"Dxt5WholeChain", BlockFormat::kBc3, 16, 8, 5},
};

class GodotOpens : public testing::TestWithParam<GodotCase> {};

// Godot 3 checks the linear size against the top level: quarv's DDS opens,
// the first program's header (0 there), which --dds-header original writes,
// is refused.
TEST_P(GodotOpens, QuarvsDdsButNotTheOriginalHeader) {
  std::string why;
  const std::vector<std::string> godot = test::GodotCommand(why);
  if (godot.empty()) GTEST_SKIP() << why;
  const GodotCase& c = GetParam();
  TempDir dir;
  test::WriteBytes(dir / "wall.quarv", BuildAsset(MakeSpec(TagOf(c.format), 300, c.width, c.height,
                                                           Chain(c.format, c.width, c.height, c.levels))));
  ASSERT_EQ(test::RunQuarv({"export", "-o", "standard", "wall.quarv"}, test::InFolder(dir)).exitCode, 0);
  ASSERT_EQ(test::RunQuarv({"export", "-o", "original", "--dds-header", "original", "wall.quarv"}, test::InFolder(dir))
                .exitCode,
            0);
  const test::GodotAnswer standard = test::GodotOpens(godot, dir / "standard/wall.dds");
  EXPECT_TRUE(standard.opened) << standard.output;
  EXPECT_EQ(standard.size, std::to_string(c.width) + "x" + std::to_string(c.height));
  const test::GodotAnswer original = test::GodotOpens(godot, dir / "original/wall.dds");
  EXPECT_FALSE(original.opened) << original.output;
  EXPECT_NE(original.output.find("size != pitch"), std::string::npos) << original.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, GodotOpens, testing::ValuesIn(kGodotCases),
                         [](const testing::TestParamInfo<GodotCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quarv::test
