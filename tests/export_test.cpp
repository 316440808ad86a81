// ExportFile on what a folder can hold besides asset files.
#include <gtest/gtest.h>

#include "extract/export.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quarv {
namespace {

using test::Bytes;
using test::TempDir;

Bytes SmallDxt() { return testkit::BuildAsset(testkit::MakeSpec("DXT1", 300, 4, 4, Bytes(8, 1))); }

TEST(ExportFile, FoldersAndMissingPathsDoNotOpen) {
  TempDir dir;
  test::fs::create_directory(dir.path() / "x.quarv");
  EXPECT_EQ(ExportFile(dir / "x.quarv"), OpenFailed);
  EXPECT_EQ(ExportFile(dir / "absent.quarv"), OpenFailed);
  EXPECT_EQ(ExportFile(""), OpenFailed);
}

#ifndef _WIN32
TEST(ExportFile, NonRegularFilesDoNotOpenAndNeverBlock) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.quarv").c_str(), 0600), 0);
  EXPECT_EQ(ExportFile(dir / "pipe.quarv"), OpenFailed);  // would hang if it waited for a writer
  EXPECT_EQ(ExportFile("/dev/zero"), OpenFailed);
}

TEST(ExportFile, SymbolicLinksAreFollowed) {
  TempDir dir;
  test::WriteBytes(dir / "real.quarv", SmallDxt());
  ASSERT_EQ(symlink((dir / "real.quarv").c_str(), (dir / "link.quarv").c_str()), 0);
  ASSERT_EQ(symlink((dir / "gone.quarv").c_str(), (dir / "dangling.quarv").c_str()), 0);
  EXPECT_EQ(ExportFile(dir / "link.quarv"), Success);
  EXPECT_TRUE(test::fs::exists(dir.path() / "link.dds"));  // named after the path given
  EXPECT_EQ(ExportFile(dir / "dangling.quarv"), OpenFailed);
}

#endif

}  // namespace
}  // namespace quarv
