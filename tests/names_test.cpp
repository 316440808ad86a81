// File names in every script, names that differ only by characters a code
// page would fold together, and paths of every length: each file is found,
// exported from the right asset and named in the result line as it is.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "platform/paths.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::Reach;
using test::Utf8;
using test::fs::path;
using testkit::SmallDxt;

struct Name {
  const char* asset;  // UTF-8
  const char* output;
};

// Full-width letters beside ASCII ones, and an accented name beside its
// plain form: a best-fit code page conversion makes each pair one name.
const Name kNames[] = {
    {"caf\xC3\xA9.quarv", "caf\xC3\xA9.dds"},
    {"cafe.quarv", "cafe.dds"},
    {"\xEF\xBD\x97\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8C.quarv", "\xEF\xBD\x97\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8C.dds"},
    {"wall.quarv", "wall.dds"},
    {"\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 \xE2\x9C\x93.quarv",
     "\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 \xE2\x9C\x93.dds"},
    {"\xE5\xA3\x81.quarv", "\xE5\xA3\x81.dds"},  // a Japanese name
};
const char kJapaneseFolder[] = "\xE3\x83\x86\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3";

std::string CodePage() {
#ifdef _WIN32
  return "code page " + std::to_string(GetACP());
#else
  return "bytes";
#endif
}

TEST(Names, EveryScriptExportsTheRightFileSingleAndInAFolder) {
  RecordProperty("names", CodePage());
  test::TempDir dir;
  const path folder = dir.path() / test::U8Path(kJapaneseFolder);
  test::fs::create_directory(folder);
  // Each name gets a fill of its own, so a file exported from the wrong
  // asset shows.
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    test::WriteBytes(folder / test::U8Path(kNames[i].asset), SmallDxt(static_cast<std::uint8_t>(i + 1)));
  }
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const std::string input = Utf8(folder / test::U8Path(kNames[i].asset));
    const test::ToolRun run = test::RunTool({input});
    EXPECT_EQ(run.out, test::Lines({"Emport Succeeded : " + input})) << CodePage();
    EXPECT_EQ(test::ReadBytes(folder / test::U8Path(kNames[i].output)),
              test::ExpectedSmallDds(static_cast<std::uint8_t>(i + 1)))
        << kNames[i].output << ", " << CodePage();
    test::fs::remove(folder / test::U8Path(kNames[i].output));
  }

  const test::ToolRun batch = test::RunTool({Utf8(folder)});
  std::vector<std::string> lines, names;
  for (const Name& name : kNames) {
    lines.push_back(std::string("Emport Succeeded : ") + name.asset);
    names.push_back(name.asset);
    names.push_back(name.output);
  }
  EXPECT_EQ(test::SortedLines(batch.out), test::SortedLines(test::Lines(lines))) << CodePage();
  EXPECT_EQ(batch.err, "");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(test::ListNames(folder), names);
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    EXPECT_EQ(test::ReadBytes(folder / test::U8Path(kNames[i].output)),
              test::ExpectedSmallDds(static_cast<std::uint8_t>(i + 1)))
        << kNames[i].output << ", " << CodePage();
  }
}

// A path of exactly `length` characters (ASCII) ending in "wall.quarv",
// made of folders under `root`.
std::string PathOfLength(const path& root, std::size_t length) {
  const std::string name = platform::kSeparator + std::string("wall.quarv");
  return test::FolderOfLength(root, length - name.size()) + name;
}

TEST(Names, LongPathsExportSingleAndInAFolder) {
  for (const std::size_t length : {259u, 300u}) {
    test::TempDir dir;
    const std::string input = PathOfLength(dir.path(), length);
    ASSERT_EQ(input.size(), length);
    const path folder = Reach(input).parent_path();
    const std::string folderText = input.substr(0, input.size() - std::string("wall.quarv").size() - 1);
    test::WriteBytes(Reach(input), SmallDxt(7));
    EXPECT_EQ(test::RunTool({input}).out, test::Lines({"Emport Succeeded : " + input})) << length;
    EXPECT_EQ(test::ListNames(folder), (std::vector<std::string>{"wall.dds", "wall.quarv"})) << length;
    test::fs::remove(folder / "wall.dds");
    EXPECT_EQ(test::RunTool({folderText}).out, test::Lines({"Emport Succeeded : wall.quarv"})) << length;
    EXPECT_EQ(test::ListNames(folder), (std::vector<std::string>{"wall.dds", "wall.quarv"})) << length;
    EXPECT_EQ(test::ReadBytes(folder / "wall.dds"), test::ExpectedSmallDds(7));
    std::error_code ignored;
    test::fs::remove_all(Reach(Utf8(dir.path())), ignored);
  }
}

#ifdef _WIN32
// "Q:wall.quarv" names wall.quarv in drive Q's current folder: the file is
// written there, on that drive, and nothing in the current folder.
TEST(Names, ADriveRelativePathExportsOnItsDrive) {
  const char* drive = std::getenv("QUARV_TEST_DRIVE");  // a letter the test script maps, as "Q:"
  if (drive == nullptr) GTEST_SKIP() << "QUARV_TEST_DRIVE names no drive to use";
  const path root = path(std::string(drive) + "\\");
  test::fs::remove(root / "wall.dds");
  test::WriteBytes(root / "wall.quarv", SmallDxt(9));
  test::TempDir here;
  test::ToolOptions options;
  options.workDir = Utf8(here.path());
  const std::string input = std::string(drive) + "wall.quarv";
  EXPECT_EQ(test::RunTool({input}, options).out, test::Lines({"Emport Succeeded : " + input}));
  EXPECT_EQ(test::ReadBytes(root / "wall.dds"), test::ExpectedSmallDds(9));
  EXPECT_TRUE(test::fs::is_empty(here.path()));
  test::fs::remove(root / "wall.quarv");
  test::fs::remove(root / "wall.dds");
}
#endif

}  // namespace
}  // namespace quarv
