/*
 * Checks MakeOutputPath against a table of input paths, wanted extensions and expected results,
 * each path first given this platform's separator, and then which slashes split folder from name
 * on each platform. Going by the rows, the name part is cut at its last copy of the extension,
 * else at ".quarv" (case-sensitive), else kept whole, and the extension is then appended.
 */
#include <gtest/gtest.h>

#include <string>

#include "extract/export.h"
#include "platform/paths.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

// One row: the path given, the extension asked for, and the path expected back.
struct PathCase {
  std::string input;
  std::string extension;
  std::string expected;
};

// '/' in the table stands for this platform's separator.
using test::Native;

TEST(MakeOutputPath, Table) {
  const PathCase cases[] = {
      {"tex/wall.quarv", ".dds", "tex/wall.dds"},
      {"tex/wall.dds.quarv", ".dds", "tex/wall.dds"},
      {"tex/wall.ddsx.quarv", ".dds", "tex/wall.dds"},
      {"x.dds.y.dds.quarv", ".dds", "x.dds.y.dds"},  // the last ".dds" counts
      {"tex/wall.quarv.bak", ".dds", "tex/wall.dds"},
      {"tex/WALL.QUARV", ".dds", "tex/WALL.QUARV.dds"},
      {"tex/wall.quarv", ".png", "tex/wall.png"},
      {"wall.quarv", ".dds", "wall.dds"},
      {"wall", ".png", "wall.png"},
      // Neither rule may reach into the folder part.
      {"old.dds.set/wall.quarv", ".dds", "old.dds.set/wall.dds"},
      {"x.quarv/wall", ".dds", "x.quarv/wall.dds"},
      {"a.png/b.quarv/wall.quarv", ".png", "a.png/b.quarv/wall.png"},
      {"dir//wall.quarv", ".dds", "dir//wall.dds"},
  };
  // The input is streamed with each failure, so a failing row is named in the output.
  for (const PathCase& c : cases) {
    EXPECT_EQ(MakeOutputPath(Native(c.input), c.extension), Native(c.expected)) << c.input;
  }
}

#ifdef _WIN32
TEST(MakeOutputPath, BothSlashesSeparateOnWindows) {
  EXPECT_EQ(MakeOutputPath("old.dds.set\\wall.quarv", ".dds"), "old.dds.set\\wall.dds");
  EXPECT_EQ(MakeOutputPath("old.dds.set/wall.quarv", ".dds"), "old.dds.set/wall.dds");
  // Only the last separator of either kind counts, so ".quarv" inside a folder stays, giving
  // "x.png".
  EXPECT_EQ(MakeOutputPath("C:\\a.quarv\\sub/x", ".png"), "C:\\a.quarv\\sub/x.png");
}
#else
// Here the backslash is not a separator, so the name is the whole string; its last ".dds" follows
// "old", so it is cut there and ".dds" appended: "old.dds".
TEST(MakeOutputPath, BackslashIsPartOfTheNameOnPosix) {
  EXPECT_EQ(MakeOutputPath("old.dds.set\\wall.quarv", ".dds"), "old.dds");
}
#endif

}  // namespace
}  // namespace quarv
