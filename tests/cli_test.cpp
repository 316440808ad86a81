// The built executable, run as a user runs it: stdout line for line, stderr,
// exit status and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/quarv_entries.h"
#include "image/dds_writer.h"
#include "platform/paths.h"
#include "tests/png_util.h"
#include "tests/test_util.h"
#include "tools/reference_morton.h"

namespace quarv {
namespace {

using test::Bytes;
using test::ExpectedDds;
using test::Lines;
using test::RunTool;
using test::TempDir;
using testkit::BuildAsset;
using testkit::DxtAsset;
using testkit::MakeSpec;

// Eight fixed characters followed by zeros: the single-file and batch tests expect this content to
// fail with Error Type 2 and leave no output.
Bytes NoTagAsset() {
  Bytes b(400, 0);
  std::copy_n("QUARDXT3", 8, b.begin());
  return b;
}

// Failed exports are also expected on stdout with exit status 0, so this checks failing runs too.
void ExpectRun(const test::ToolRun& run, const std::vector<std::string>& lines) {
  EXPECT_EQ(run.out, Lines(lines));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
}

// Marked [[maybe_unused]] because every caller sits inside the #ifndef _WIN32 block at the end.
[[maybe_unused]] test::ToolOptions FileSizeLimit(std::uint64_t bytes) {  // a POSIX limit
  test::ToolOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

// A folder run: on POSIX the tool sorts its matches; on Windows it keeps the
// search's order, which follows the underlying folder.
void ExpectBatch(const test::ToolRun& run, const std::vector<std::string>& lines) {
#ifdef _WIN32
  // Sorting both sides drops the order but still requires the same lines, each the same number of
  // times.
  EXPECT_EQ(test::SortedLines(run.out), test::SortedLines(Lines(lines)));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
#else
  ExpectRun(run, lines);
#endif
}

// One platform separator as a string, appended to a folder argument to test a trailing separator.
std::string Sep() { return std::string(1, platform::kSeparator); }

// Even the usage message ends with exit status 0 and nothing on stderr.
TEST(Cli, NoArgumentPrintsUsage) { ExpectRun(RunTool({}), {"Usage:", "\t VorlaneQuarvImageExporter forder|file"}); }

// Run from inside the folder: the success line echoes the relative argument, the output sits
// beside the input with .quarv replaced by .dds, and the listing shows no leftover temporary.
TEST(Cli, SingleFileSuccessNamesTheArgumentUnchanged) {
  TempDir dir;
  const Bytes payload{9, 8, 7, 6, 5, 4, 3, 2};
  test::WriteBytes(dir / "wall.quarv", DxtAsset("DXT5", payload, 256, 128));
  ExpectRun(RunTool({"wall.quarv"}, test::InFolder(dir)), {"Emport Succeeded : wall.quarv"});
  EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), ExpectedDds("DXT5", payload, 256, 128));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"wall.dds", "wall.quarv"}));
}

// Exported again, a bare name in the working folder replaces the older
// output: the replace is handed a name whose folder part is empty.
TEST(Cli, ABareNameExportsAgainOverItsOwnOutput) {
  TempDir dir;
  // Two different payloads in turn, so the second run's output can only match if it replaced the
  // first file.
  for (const Bytes& payload : {Bytes(16, 1), Bytes(16, 2)}) {
    test::WriteBytes(dir / "t.quarv", DxtAsset("DXT5", payload));
    ExpectRun(RunTool({"t.quarv"}, test::InFolder(dir)), {"Emport Succeeded : t.quarv"});
    EXPECT_EQ(test::ReadBytes(dir / "t.dds"), ExpectedDds("DXT5", payload));
  }
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"t.dds", "t.quarv"}));
}

// DXT1 at byte 400 must come before the built DXT5 tag, because bytes 84 to 87 of the DDS, the
// fourCC, are expected to read DXT1.
TEST(Cli, EarliestTagDecidesTheFourCC) {
  TempDir dir;
  Bytes asset = BuildAsset(MakeSpec("DXT5", 900, 4, 4, Bytes(16, 3)));
  std::copy_n("DXT1", 4, asset.begin() + 400);
  test::WriteBytes(dir / "two.quarv", asset);
  ExpectRun(RunTool({dir / "two.quarv"}), {"Emport Succeeded : " + (dir / "two.quarv")});
  const Bytes dds = test::ReadBytes(dir / "two.dds");
  EXPECT_EQ(Bytes(dds.begin() + 84, dds.begin() + 88), (Bytes{'D', 'X', 'T', '1'}));
}

TEST(Cli, SingleFileFailures) {
  TempDir dir;
  test::WriteBytes(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
  test::WriteBytes(dir / "empty.quarv", {});
  test::WriteBytes(dir / "notag.quarv", NoTagAsset());
  // A single-file argument is tried whatever its extension: notes.txt fails like the bad assets
  // instead of being skipped.
  for (const char* name : {"notes.txt", "empty.quarv", "notag.quarv"}) {
    ExpectRun(RunTool({dir / name}), {"Emport Failed : " + (dir / name) + ". Error Type: 2"});
  }
  EXPECT_EQ(test::ListNames(dir.path()).size(), 3u);  // nothing written
}

TEST(Cli, NothingToExportPrintsFileNotFound) {
  TempDir dir;
  test::fs::create_directory(dir.path() / "plain");
  test::WriteBytes(dir / "plain/readme.txt", Bytes{1});
  // A missing name with or without the extension, and a folder holding no .quarv entry, all give
  // the same message.
  for (const std::string& path : {dir / "missing", dir / "missing.quarv", dir / "plain"}) {
    ExpectRun(RunTool({path}), {"File not Found!"});
  }
}

TEST(Cli, EmptyArgumentSearchesTheRoot) {
  // The tool would scan the real root folder here, so an asset found there would change the
  // expected output.
  if (!ListQuarvEntries("").empty()) GTEST_SKIP() << "this machine keeps assets in its root folder";
  ExpectRun(RunTool({""}), {"File not Found!"});
}

TEST(Cli, FolderBatchGoesOnAfterAFailure) {
  TempDir dir;
  test::WriteBytes(dir / ".hidden.quarv", DxtAsset("DXT1", Bytes(8, 3)));  // an asset like any other
  test::WriteBytes(dir / "a.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "b.quarv", NoTagAsset());
  test::WriteBytes(dir / "c.quarv", DxtAsset("DXT5", Bytes(16, 2)));
  test::WriteBytes(dir / "d.txt", DxtAsset("DXT5", Bytes(16, 2)));
  // In folder mode the lines carry entry names only; b fails yet c still exports, and d.txt, a
  // valid asset, is ignored because of its extension.
  ExpectBatch(RunTool({dir.path().string()}), {"Emport Succeeded : .hidden.quarv", "Emport Succeeded : a.quarv",
                                               "Emport Failed : b.quarv. Error Type: 2", "Emport Succeeded : c.quarv"});
  EXPECT_EQ(test::ReadBytes(dir / "c.dds"), ExpectedDds("DXT5", Bytes(16, 2)));
  EXPECT_EQ(test::ReadBytes(dir / ".hidden.dds"), ExpectedDds("DXT1", Bytes(8, 3)));
  // Only the three good assets gained a .dds; a hidden name counts as an asset too.
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{".hidden.dds", ".hidden.quarv", "a.dds", "a.quarv",
                                                                   "b.quarv", "c.dds", "c.quarv", "d.txt"}));
}

TEST(Cli, FolderModeVisitsOnlyTheFoldersOwnEntries) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "x.quarv");
  test::fs::create_directories(dir.path() / "sub");
  test::WriteBytes(dir / "sub/deep.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "top.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  // A folder named like an asset is still visited and fails with Error Type 1, while sub is not
  // searched.
  ExpectBatch(RunTool({dir.path().string()}),
              {"Emport Succeeded : top.quarv", "Emport Failed : x.quarv. Error Type: 1"});
  EXPECT_FALSE(test::fs::exists(dir.path() / "sub/deep.dds"));
}

TEST(Cli, TrailingSeparatorAndMixedCase) {
  TempDir dir;
  test::WriteBytes(dir / "WALL.QUARV", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "floor.Quarv", DxtAsset("DXT1", Bytes(8, 1)));
  // Folder mode matches the extension in any letter case.
  ExpectBatch(RunTool({dir.path().string() + Sep()}),
              {"Emport Succeeded : WALL.QUARV", "Emport Succeeded : floor.Quarv"});
  // The output name follows the case-sensitive naming rule.
  EXPECT_TRUE(test::fs::exists(dir.path() / "WALL.QUARV.dds"));
  EXPECT_TRUE(test::fs::exists(dir.path() / "floor.Quarv.dds"));
}

TEST(Cli, OnlyTheFirstArgumentCounts) {
  TempDir dir;
  test::WriteBytes(dir / "one.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "two.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  // Only one.quarv is exported; the second argument is neither exported nor reported.
  ExpectRun(RunTool({dir / "one.quarv", dir / "two.quarv"}), {"Emport Succeeded : " + (dir / "one.quarv")});
  EXPECT_FALSE(test::fs::exists(dir.path() / "two.dds"));
}

TEST(Cli, OutputNameHeldByAFolderIsAWriteFailure) {
  TempDir dir;
  test::WriteBytes(dir / "wall.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  // A folder already holding the output name makes the write fail with Error Type 3, and the
  // folder stays as it was.
  test::fs::create_directory(dir.path() / "wall.dds");
  ExpectRun(RunTool({dir / "wall.quarv"}), {"Emport Failed : " + (dir / "wall.quarv") + ". Error Type: 3"});
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"wall.dds", "wall.quarv"}));
}

// Texel i carries the bytes i, 2i, 3i, 255 - i.
Bytes CountingTexels(std::uint32_t count) {
  Bytes texels;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each value is cut to 8 bits: texel 100 carries 100, 200, 44, 155.
    for (const std::uint32_t byte : {i, 2 * i, 3 * i, 255 - i}) texels.push_back(static_cast<std::uint8_t>(byte));
  }
  return texels;
}

TEST(Cli, UncompressedTexturesBecomeTopDownPngs) {
  TempDir dir;
  // A 4 x 4 RGBA8 texture of counting texels in stored order, beside a 2 x 2 ARGB8 one of four
  // equal texels.
  test::WriteBytes(dir / "r.quarv", BuildAsset(MakeSpec("RGBA8", 500, 4, 4, CountingTexels(16))));
  test::WriteBytes(dir / "a.quarv", BuildAsset(MakeSpec("ARGB8", 200, 2, 2,
                                                        Bytes{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11,
                                                              0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44})));
  ExpectBatch(RunTool({dir.path().string()}), {"Emport Succeeded : a.quarv", "Emport Succeeded : r.quarv"});

  const test::DecodedPng rgba = test::DecodePng(dir / "r.png");
  ASSERT_TRUE(rgba.ok);
  ASSERT_EQ(rgba.width, 4u);
  ASSERT_EQ(rgba.height, 4u);
  Bytes expected;
  // The stored texel index for each PNG place in row order: the PNG's top-left holds stored texel
  // 10 and its bottom-left holds stored texel 0.
  for (std::uint32_t i : {10, 11, 14, 15, 8, 9, 12, 13, 2, 3, 6, 7, 0, 1, 4, 5}) {
    // CountingTexels(i + 1) ends with texel i, so its last four bytes are that texel alone.
    const Bytes texel = CountingTexels(i + 1);
    expected.insert(expected.end(), texel.end() - 4, texel.end());
  }
  EXPECT_EQ(rgba.rgba, expected);
  // No channel is swapped for ARGB8 either.
  EXPECT_EQ(test::DecodePng(dir / "a.png").rgba,
            (Bytes{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44}));
}

TEST(Cli, EarlierUncompressedTagWinsOverALaterDxt) {
  TempDir dir;
  Bytes asset = BuildAsset(MakeSpec("RGBA8", 500, 2, 2, CountingTexels(4)));
  // Padded to 1000 bytes with DXT5 written at byte 800, after the RGBA8 data: the earlier tag
  // still wins, giving a PNG and no DDS.
  asset.resize(1000, 0);
  std::copy_n("DXT5", 4, asset.begin() + 800);
  test::WriteBytes(dir / "mix.quarv", asset);
  ExpectRun(RunTool({dir / "mix.quarv"}), {"Emport Succeeded : " + (dir / "mix.quarv")});
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"mix.png", "mix.quarv"}));
}

TEST(Cli, UncompressedTexturesThatDoNotFit) {
  TempDir dir;
  // Texels one short of what 4 x 4 needs, and sizes whose product overflows
  // 32 bits (and times four, 64).
  Bytes shortAsset = BuildAsset(MakeSpec("RGBA8", 300, 4, 4, CountingTexels(16)));
  // The asset's final byte is removed to make that shortfall.
  shortAsset.pop_back();
  test::WriteBytes(dir / "short.quarv", shortAsset);
  test::WriteBytes(dir / "huge.quarv", BuildAsset(MakeSpec("ARGB8", 300, 0xFFFFFFFF, 0xFFFFFFFF, Bytes(64))));
  // 0x10000 squared is 2^32, already past 32 bits before the times four.
  test::WriteBytes(dir / "wide.quarv", BuildAsset(MakeSpec("ARGB8", 300, 0x10000, 0x10000, Bytes(64))));
  // 2^31 squared times four is 2^64: 0 in 64 bits, which a bound taken after
  // the times four would let through. The file is 343 bytes.
  test::WriteBytes(dir / "wrap.quarv", BuildAsset(MakeSpec("RGBA8", 300, 0x80000000u, 0x80000000u, {})));
  ExpectBatch(RunTool({dir.path().string()}),
              {"Emport Failed : huge.quarv. Error Type: 2", "Emport Failed : short.quarv. Error Type: 2",
               "Emport Failed : wide.quarv. Error Type: 2", "Emport Failed : wrap.quarv. Error Type: 2"});
  // Only the four assets remain: no failure leaves an output or a temporary.
  EXPECT_EQ(test::ListNames(dir.path()).size(), 4u);
}

TEST(Cli, PngIsExactlyLibpngsDefaultEncoding) {
  // Gradients, so that libpng's choice of row filters shows in the bytes.
  const std::uint32_t width = 64, height = 32;
  Bytes rows(std::size_t{width} * height * 4);
  // Colour bytes are i * 7 / 64 cut to 8 bits (i = 64 gives 7), and alpha bytes are 255.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7 / 64);
  TempDir dir;
  test::WriteBytes(dir / "g.quarv",
                   BuildAsset(MakeSpec("RGBA8", 300, width, height, testkit::SwizzleRows(rows, width, height))));
  ExpectRun(RunTool({dir / "g.quarv"}), {"Emport Succeeded : " + (dir / "g.quarv")});
  // Compared byte for byte with ReferencePng's encoding of the same rows, not just after decoding.
  EXPECT_EQ(test::ReadBytes(dir / "g.png"), test::ReferencePng(rows, width, height));
}

TEST(Cli, SidesThatAreNotPowersOfTwoExportZerosWhereNoTexelLands) {
  const struct { std::uint32_t width, height; } sizes[] = {{3, 3}, {5, 3}, {3, 17}, {100, 6}};
  for (const auto& size : sizes) {
    TempDir dir;
    const std::uint32_t count = size.width * size.height;
    Bytes texels(std::size_t{count} * 4, 0xFF);  // no texel is zero
    test::WriteBytes(dir / "odd.quarv", BuildAsset(MakeSpec("ARGB8", 300, size.width, size.height, texels)));
    ExpectRun(RunTool({dir / "odd.quarv"}), {"Emport Succeeded : " + (dir / "odd.quarv")});
    // Places no texel reaches stay 0 in expected; ReferenceUnswizzle writes the 0xFF texels into
    // the rest.
    Bytes expected(texels.size(), 0);
    testkit::ReferenceUnswizzle(expected.data(), texels.data(), size.width, size.height);
    // Guards the size list: a size where every place is reached would leave the zero check
    // untested.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0) << "a size where every place is reached";
    EXPECT_EQ(test::DecodePng(dir / "odd.png").rgba, expected) << size.width << "x" << size.height;
  }
}

TEST(Cli, ZeroWidthIsAWriteFailureWithLibpngsMessage) {
  TempDir dir;
  test::WriteBytes(dir / "flat.quarv", BuildAsset(MakeSpec("RGBA8", 300, 0, 64, {})));
  // An old flat.png that the failed write must leave alone.
  test::WriteBytes(dir / "flat.png", Bytes{'o', 'l', 'd'});
  const test::ToolRun run = RunTool({dir / "flat.quarv"});
  EXPECT_EQ(run.out, Lines({"Emport Failed : " + (dir / "flat.quarv") + ". Error Type: 3"}));
  // libpng's own message reaches stderr, yet the exit status stays 0.
  EXPECT_NE(run.err.find("libpng error: "), std::string::npos) << run.err;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(test::ReadBytes(dir / "flat.png"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"flat.png", "flat.quarv"}));
}

#ifndef _WIN32
TEST(Cli, OddEntriesInABatchAreReportedAndSkipped) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "b_pipe.quarv").c_str(), 0600), 0);  // would hang a reader waiting for data
  test::fs::create_directory(dir.path() / "c_folder.quarv");
  // real.bin has no .quarv extension, so it is reached only through d_link.quarv.
  test::WriteBytes(dir / "real.bin", DxtAsset("DXT1", Bytes(8, 1)));
  test::fs::create_symlink(dir.path() / "real.bin", dir.path() / "d_link.quarv");
  test::fs::create_symlink(dir.path() / "gone.bin", dir.path() / "e_dangling.quarv");
  test::WriteBytes(dir / "f_last.quarv", DxtAsset("DXT5", Bytes(16, 2)));
  // The entries are named so their sort order fixes the expected lines: the pipe, the folder and
  // the dangling link fail with Error Type 1, while the link to a file exports.
  ExpectRun(RunTool({dir.path().string()}),
            {"Emport Failed : b_pipe.quarv. Error Type: 1", "Emport Failed : c_folder.quarv. Error Type: 1",
             "Emport Succeeded : d_link.quarv", "Emport Failed : e_dangling.quarv. Error Type: 1",
             "Emport Succeeded : f_last.quarv"});
  // The link's export is named after the link, beside it.
  EXPECT_EQ(test::ReadBytes(dir / "d_link.dds"), ExpectedDds("DXT1", Bytes(8, 1)));
  EXPECT_TRUE(test::fs::exists(dir.path() / "f_last.dds"));
}

TEST(Cli, NamesNearTheLengthLimitExport) {
  TempDir dir;
  const std::string stem(246, 'n');  // 252 bytes with ".quarv", 250 as ".dds"; the limit is 255
  test::WriteBytes(dir / (stem + ".quarv"), DxtAsset("DXT1", Bytes(8, 1)));
  // The success line names the 252-byte entry in full.
  ExpectRun(RunTool({dir.path().string()}), {"Emport Succeeded : " + stem + ".quarv"});
  EXPECT_TRUE(test::fs::exists(dir.path() / (stem + ".dds")));
}

TEST(Cli, WriteFailingPartWayKeepsThePreviousOutput) {
  // Noise does not compress, so the PNG is as large as the DDS. The small
  // cases fit in the stdio buffer: their failure shows only at the final
  // flush, which must come before the rename. A DXT payload of several MiB
  // is copied through a pipe first, which meets the limit part-way or a few
  // bytes before the end.
  const Bytes hugeNoise = testkit::Noise(5 * 1024 * 1024, 12345);
  // These are 64 KiB and 1 KiB prefixes of the same noise; 16 x 16 x 4 = 1024 bytes is exactly a
  // 16 x 16 RGBA8 texture.
  const Bytes noise(hugeNoise.begin(), hugeNoise.begin() + 64 * 1024);
  const Bytes smallNoise(noise.begin(), noise.begin() + 16 * 16 * 4);
  // Each case pairs an asset with the output name it would get and the file size limit that write
  // meets.
  const struct {
    Bytes asset;
    const char* output;
    std::uint64_t limit;
  } cases[] = {{DxtAsset("DXT5", noise), "big.dds", 16 * 1024},
               {BuildAsset(MakeSpec("RGBA8", 300, 128, 128, noise)), "big.png", 16 * 1024},
               {DxtAsset("DXT5", smallNoise), "big.dds", 512},
               {BuildAsset(MakeSpec("RGBA8", 300, 16, 16, smallNoise)), "big.png", 512},
               {DxtAsset("DXT5", hugeNoise), "big.dds", 1024 * 1024 + 5},
               {DxtAsset("DXT5", hugeNoise), "big.dds", 128 + hugeNoise.size() - 50}};
  // The last two limits stop the 5 MiB copy just past 1 MiB, and 50 bytes before the end (128
  // header bytes plus the payload less 50).
  for (const auto& c : cases) {
    TempDir dir;
    test::WriteBytes(dir / "big.quarv", c.asset);
    // An old output that the failed write must leave in place.
    test::WriteBytes(dir / c.output, Bytes{'o', 'l', 'd'});
    // The asset itself is read fine; only writes past the limit fail. No
    // signal is ignored for the tool: it must not die of SIGXFSZ.
    const test::ToolRun run = RunTool({dir / "big.quarv"}, FileSizeLimit(c.limit));
    EXPECT_EQ(run.out, Lines({"Emport Failed : " + (dir / "big.quarv") + ". Error Type: 3"}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(test::ReadBytes(dir / c.output), (Bytes{'o', 'l', 'd'})) << c.output;
    // Only the old output and the asset remain, so no temporary is left behind.
    EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{c.output, "big.quarv"}));
  }
}

TEST(Cli, ASizeLimitDoesNotEndTheBatch) {
  TempDir dir;
  test::WriteBytes(dir / "a_big.quarv", DxtAsset("DXT5", testkit::Noise(32 * 1024, 7)));
  test::WriteBytes(dir / "b_small.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  // A 16 KiB limit stops a_big's 32 KiB payload with Error Type 3, and b_small still exports.
  ExpectRun(RunTool({dir.path().string()}, FileSizeLimit(16 * 1024)),
            {"Emport Failed : a_big.quarv. Error Type: 3", "Emport Succeeded : b_small.quarv"});
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"a_big.quarv", "b_small.dds", "b_small.quarv"}));
}
#endif

}  // namespace
}  // namespace quarv
