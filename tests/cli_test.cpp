// The built executable, run as a user runs it: stdout line for line, stderr,
// exit status and the files left behind.
#include <gtest/gtest.h>

#include "image/dds_writer.h"
#include "platform/platform.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::Lines;
using test::RunTool;
using test::TempDir;
using testkit::BuildAsset;
using testkit::MakeSpec;

Bytes DxtAsset(const char* tag, Bytes payload, std::uint32_t width = 8, std::uint32_t height = 4) {
  return BuildAsset(MakeSpec(tag, 300, width, height, std::move(payload)));
}

Bytes ExpectedDds(const char* tag, const Bytes& payload, std::uint32_t width = 8,
                  std::uint32_t height = 4) {
  const DdsHeader header = EncodeDdsHeader(width, height, reinterpret_cast<const std::uint8_t*>(tag));
  Bytes dds(header.begin(), header.end());
  dds.insert(dds.end(), payload.begin(), payload.end());
  return dds;
}

Bytes NoTagAsset() {
  Bytes b(400, 0);
  std::copy_n("QUARDXT3", 8, b.begin());
  return b;
}

void ExpectRun(const test::ToolRun& run, const std::vector<std::string>& lines) {
  EXPECT_EQ(run.out, Lines(lines));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
}

test::ToolOptions InDir(const TempDir& dir) {
  test::ToolOptions options;
  options.workDir = dir.path().string();
  return options;
}

test::ToolOptions FileSizeLimit(std::uint64_t bytes) {
  test::ToolOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

std::string Sep() { return std::string(1, platform::kSeparator); }

TEST(Cli, NoArgumentPrintsUsage) {
  ExpectRun(RunTool({}), {"Usage:", "\t VorlaneQuarvImageExporter forder|file"});
}

TEST(Cli, SingleFileSuccessNamesTheArgumentUnchanged) {
  TempDir dir;
  const Bytes payload{9, 8, 7, 6, 5, 4, 3, 2};
  test::WriteBytes(dir / "wall.quarv", DxtAsset("DXT5", payload, 256, 128));
  ExpectRun(RunTool({"wall.quarv"}, InDir(dir)), {"Emport Succeeded : wall.quarv"});
  EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), ExpectedDds("DXT5", payload, 256, 128));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"wall.dds", "wall.quarv"}));
}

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
  for (const char* name : {"notes.txt", "empty.quarv", "notag.quarv"}) {
    ExpectRun(RunTool({dir / name}), {"Emport Failed : " + (dir / name) + ". Error Type: 2"});
  }
  EXPECT_EQ(test::ListNames(dir.path()).size(), 3u);  // nothing written
}

TEST(Cli, NothingToExportPrintsFileNotFound) {
  TempDir dir;
  test::fs::create_directory(dir.path() / "plain");
  test::WriteBytes(dir / "plain/readme.txt", Bytes{1});
  for (const std::string& path : {dir / "missing", dir / "missing.quarv", dir / "plain"}) {
    ExpectRun(RunTool({path}), {"File not Found!"});
  }
}

TEST(Cli, EmptyArgumentSearchesTheRoot) {
  std::vector<std::string> rootMatches;
  platform::ListQuarvEntries("", rootMatches);
  if (!rootMatches.empty()) GTEST_SKIP() << "this machine keeps assets in its root folder";
  ExpectRun(RunTool({""}), {"File not Found!"});
}

TEST(Cli, FolderBatchGoesOnAfterAFailure) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "b.quarv", NoTagAsset());
  test::WriteBytes(dir / "c.quarv", DxtAsset("DXT5", Bytes(16, 2)));
  test::WriteBytes(dir / "d.txt", DxtAsset("DXT5", Bytes(16, 2)));
  ExpectRun(RunTool({dir.path().string()}), {"Emport Succeeded : a.quarv",
                                             "Emport Failed : b.quarv. Error Type: 2",
                                             "Emport Succeeded : c.quarv"});
  EXPECT_EQ(test::ReadBytes(dir / "c.dds"), ExpectedDds("DXT5", Bytes(16, 2)));
  EXPECT_EQ(test::ListNames(dir.path()),
            (std::vector<std::string>{"a.dds", "a.quarv", "b.quarv", "c.dds", "c.quarv", "d.txt"}));
}

TEST(Cli, FolderModeVisitsOnlyTheFoldersOwnEntries) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "x.quarv");
  test::fs::create_directories(dir.path() / "sub");
  test::WriteBytes(dir / "sub/deep.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "top.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  ExpectRun(RunTool({dir.path().string()}),
            {"Emport Succeeded : top.quarv", "Emport Failed : x.quarv. Error Type: 1"});
  EXPECT_FALSE(test::fs::exists(dir.path() / "sub/deep.dds"));
}

TEST(Cli, TrailingSeparatorAndMixedCase) {
  TempDir dir;
  test::WriteBytes(dir / "WALL.QUARV", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "floor.Quarv", DxtAsset("DXT1", Bytes(8, 1)));
  ExpectRun(RunTool({dir.path().string() + Sep()}),
            {"Emport Succeeded : WALL.QUARV", "Emport Succeeded : floor.Quarv"});
  // The output name follows the case-sensitive naming rule.
  EXPECT_TRUE(test::fs::exists(dir.path() / "WALL.QUARV.dds"));
  EXPECT_TRUE(test::fs::exists(dir.path() / "floor.Quarv.dds"));
}

TEST(Cli, OnlyTheFirstArgumentCounts) {
  TempDir dir;
  test::WriteBytes(dir / "one.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::WriteBytes(dir / "two.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  ExpectRun(RunTool({dir / "one.quarv", dir / "two.quarv"}),
            {"Emport Succeeded : " + (dir / "one.quarv")});
  EXPECT_FALSE(test::fs::exists(dir.path() / "two.dds"));
}

TEST(Cli, OutputNameHeldByAFolderIsAWriteFailure) {
  TempDir dir;
  test::WriteBytes(dir / "wall.quarv", DxtAsset("DXT1", Bytes(8, 1)));
  test::fs::create_directory(dir.path() / "wall.dds");
  ExpectRun(RunTool({dir / "wall.quarv"}), {"Emport Failed : " + (dir / "wall.quarv") + ". Error Type: 3"});
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"wall.dds", "wall.quarv"}));
}

#ifndef _WIN32
TEST(Cli, WriteFailingPartWayKeepsThePreviousOutput) {
  TempDir dir;
  const Bytes payload(64 * 1024, 0x77);
  test::WriteBytes(dir / "big.quarv", DxtAsset("DXT5", payload));
  test::WriteBytes(dir / "big.dds", Bytes{'o', 'l', 'd'});
  // The asset itself is read fine; only writes past 16 KiB fail.
  ExpectRun(RunTool({dir / "big.quarv"}, FileSizeLimit(16 * 1024)),
            {"Emport Failed : " + (dir / "big.quarv") + ". Error Type: 3"});
  EXPECT_EQ(test::ReadBytes(dir / "big.dds"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"big.dds", "big.quarv"}));
}
#endif

}  // namespace
}  // namespace quarv
