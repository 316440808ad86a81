// Big folders and big files: a batch on several cores prints and writes
// exactly what one export after another does, and a file's size never sets
// the memory an export takes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/png_util.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

// A few hundred entries of every kind a game folder holds, written into
// `folder`; the same call gives the same files.
void WriteMixedFolder(const test::fs::path& folder) {
  test::fs::create_directories(folder / "x.quarv");  // a folder named like an asset
  for (int i = 0; i < 240; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "e%03d", i);
    const std::string path = (folder / name).string();
    const auto seed = static_cast<std::uint32_t>(i + 1);
    switch (i % 8) {
      case 0:
        test::WriteBytes(path + ".quarv", BuildAsset(MakeSpec("DXT1", 300, 16, 16, Noise(128, seed))));
        break;
      case 1:
        test::WriteBytes(path + ".quarv", BuildAsset(MakeSpec("DXT5", 400, 16, 16, Noise(256, seed))));
        break;
      case 2:
        test::WriteBytes(path + ".quarv", BuildAsset(MakeSpec("RGBA8", 300, 16, 8, Noise(512, seed))));
        break;
      case 3:
        test::WriteBytes(path + ".quarv", BuildAsset(MakeSpec("ARGB8", 200, 5, 7, Noise(140, seed))));
        break;
      case 4: {  // damaged: cut short inside its payload
        Bytes asset = BuildAsset(MakeSpec("DXT5", 300, 16, 16, Noise(256, seed)));
        asset.resize(asset.size() - 10);
        test::WriteBytes(path + ".quarv", asset);
        break;
      }
      case 5:
        test::WriteBytes(path + ".quarv", Noise(700, seed));
        break;  // no asset at all
      case 6:
        test::WriteBytes(path + ".txt", Noise(100, seed));
        break;  // not matched
      case 7:
        test::WriteBytes(path + ".QUARV", BuildAsset(MakeSpec("RGBA8", 150, 4, 4, Noise(64, seed))));
        break;
    }
  }
  // Entries whose outputs share a name: the later entry's file must stay.
  test::WriteBytes((folder / "wall.dds.quarv").string(), BuildAsset(MakeSpec("DXT1", 300, 8, 8, Bytes(32, 1))));
  test::WriteBytes((folder / "wall.quarv").string(), BuildAsset(MakeSpec("DXT5", 300, 8, 8, Bytes(64, 2))));
  test::WriteBytes((folder / "pic.png.quarv").string(), BuildAsset(MakeSpec("RGBA8", 300, 64, 64, Noise(16384, 9))));
  test::WriteBytes((folder / "pic.quarv").string(), BuildAsset(MakeSpec("RGBA8", 300, 2, 2, Bytes(16, 3))));
}

std::map<std::string, Bytes> Files(const test::fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : test::ListNames(folder)) {
    if (!test::fs::is_directory(folder / name)) files[name] = test::ReadBytes((folder / name).string());
  }
  return files;
}

TEST(Batch, SeveralAtOnceGiveTheLinesAndFilesOfOneAtATime) {
  TempDir serialDir;
  WriteMixedFolder(serialDir.path());
  test::ToolOptions serial;
  serial.env = {{"QUARV_JOBS", "1"}};
  const test::ToolRun reference = test::RunTool({serialDir.path().string()}, serial);
  ASSERT_EQ(reference.exitCode, 0);
  const std::map<std::string, Bytes> expectedFiles = Files(serialDir.path());
  EXPECT_EQ(expectedFiles.at("wall.dds"), test::ExpectedDds("DXT5", Bytes(64, 2), 8, 8));
  EXPECT_EQ(test::DecodePng(serialDir / "pic.png").width, 2u) << "the 2 x 2 texture, exported last";

  // Eight at once, the processors' count, and values that are ignored.
  for (const char* jobs : {"8", "", "0", "-2", "4x"}) {
    TempDir dir;
    WriteMixedFolder(dir.path());
    test::ToolOptions options;
    if (*jobs != '\0') options.env = {{"QUARV_JOBS", jobs}};
    const test::ToolRun run = test::RunTool({dir.path().string()}, options);
#ifdef _WIN32
    // The system's search decides the order there, folder by folder.
    EXPECT_EQ(test::SortedLines(run.out), test::SortedLines(reference.out)) << "QUARV_JOBS=" << jobs;
#else
    EXPECT_EQ(run.out, reference.out) << "QUARV_JOBS=" << jobs;
#endif
    EXPECT_EQ(run.err, reference.err);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Files(dir.path()) == expectedFiles) << "QUARV_JOBS=" << jobs;
  }
}

TEST(Batch, ASlowFirstFileStillPrintsFirst) {
  TempDir dir;
  test::WriteBytes(dir / "a_big.quarv", BuildAsset(MakeSpec("RGBA8", 300, 1024, 1024, Noise(1024 * 1024 * 4, 4))));
  std::vector<std::string> expected{"Emport Succeeded : a_big.quarv"};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "b" + std::to_string(100 + i) + ".quarv";
    test::WriteBytes(dir / name, BuildAsset(MakeSpec("DXT1", 300, 8, 8, Bytes(32, 1))));
    expected.push_back("Emport Succeeded : " + name);
  }
  test::ToolOptions options;
  options.env = {{"QUARV_JOBS", "4"}};
  const test::ToolRun run = test::RunTool({dir.path().string()}, options);
#ifdef _WIN32
  EXPECT_EQ(test::SortedLines(run.out), test::SortedLines(test::Lines(expected)));
#else
  EXPECT_EQ(run.out, test::Lines(expected));
#endif
  EXPECT_EQ(run.err, "");
}

#ifndef _WIN32
// Sparse files of more than 4 GiB: no disk is used, and reading them whole
// would take 4 GiB of memory.
TEST(BigFiles, AreRejectedInBoundedMemory) {
  const std::uint64_t size = (std::uint64_t{1} << 32) + (1 << 20);
  const struct {
    const char* name;
    bool magic;
  } cases[] = {{"noasset.quarv", false}, {"magiconly.quarv", true}};
  for (const auto& c : cases) {
    TempDir dir;
    {
      std::ofstream out(dir / c.name, std::ios::binary);
      if (c.magic) out.write("QUAR", 4);
      out.seekp(static_cast<std::streamoff>(size - 1));
      out.put('\0');
      ASSERT_TRUE(out.good());
    }
    const test::ToolRun run = test::RunTool({dir / c.name});
    EXPECT_EQ(run.out, test::Lines({"Emport Failed : " + (dir / c.name) + ". Error Type: 2"}));
#ifndef QUARV_SANITIZED
    EXPECT_LT(run.maxRssKiB, 64 * 1024) << c.name;
#endif
  }
}
#endif

}  // namespace
}  // namespace quarv::test
