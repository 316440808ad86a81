// What a scripted first hour of quarv trips over, through the built
// executable: the command after the options, a misspelt option, help that
// fits a terminal, --version after a command, names ending in ".QUARV", and
// an empty file's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

// The command is taken where it stands after options and before the first
// PATH; a word that names a file or folder stays a PATH, so that every line
// that worked before means what it meant.
TEST(QuarvFrictions, TheCommandMayFollowTheOptions) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "tex/sub");
  test::WriteBytes(dir / "tex/sub/a.quarv", SmallDxt(1));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // a line standard output holds
    std::string err;  // what standard error holds, when not empty
  } cases[] = {
      {{"-r", "-o", "out", "export", "tex"}, 0, "1 exported", ""},
      {{"-ro", "out2", "export", "tex"}, 0, "1 exported", ""},
      {{"-r", "--json", "info", "tex"}, 0, "\"status\":\"found\"", ""},
      // After a PATH a command's name is a PATH, as it always was.
      {{"-r", "tex", "info"}, 2, "", "quarv: info: no such file or folder"},
      // The value of an option is never taken for the command.
      {{"-r", "-o", "info", "tex"}, 0, "1 exported", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const test::ToolRun run = test::RunQuarv(c.args, InFolder(dir));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (!c.err.empty()) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
  EXPECT_TRUE(test::fs::exists(dir.path() / "out/sub/a.dds"));
  EXPECT_TRUE(test::fs::exists(dir.path() / "out2/sub/a.dds"));
  EXPECT_TRUE(test::fs::exists(dir.path() / "info/sub/a.dds"));

  // A folder named as a command is exported as before.
  test::fs::create_directories(dir.path() / "export");
  test::WriteBytes(dir / "export/b.quarv", SmallDxt(2));
  const test::ToolRun run = test::RunQuarv({"-q", "export"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "export/b.dds"), test::QuarvDds("DXT1", Bytes(16, 2)));
}

TEST(QuarvFrictions, AMisspeltOptionIsNamedWithTheOneMeant) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"export", "--recusive", "a.quarv"}, "--recusive: no such option of quarv export; did you mean --recursive?"},
      {{"export", "--recursiv", "a.quarv"}, "did you mean --recursive?"},
      {{"info", "--jsno", "a.quarv"}, "did you mean --json?"},
      {{"import", "--in-plac", "a.quarv"}, "did you mean --in-place?"},
      {{"--dry-rn", "a.quarv"}, "did you mean --dry-run?"},
      // Nothing near: no guess.
      {{"export", "--zebra", "a.quarv"}, "--zebra: no such option of quarv export (quarv help export lists them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const test::ToolRun run = test::RunQuarv(c.args, InFolder(dir));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_FALSE(test::fs::exists(dir.path() / "a.dds"));
}

// Help to a pipe fits 80 columns, a continued description stays in its
// column, and --no-pause is listed only where a console window can wait.
TEST(QuarvFrictions, HelpFitsEightyColumns) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"help", "export"}, {"help", "info"}, {"help", "import"}, {"help", "gallery"}}) {
    SCOPED_TRACE(Shown(args));
    const test::ToolRun run = test::RunQuarv(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_LE(line.size(), 80u) << line;
    }
#ifdef _WIN32
    if (args.size() == 2) {
      EXPECT_NE(run.out.find("--no-pause"), std::string::npos);
    }
#else
    EXPECT_EQ(run.out.find("--no-pause"), std::string::npos);
#endif
  }
  const test::ToolRun run = test::RunQuarv({"help", "export"});
  std::string help = run.out;
  help.erase(std::remove(help.begin(), help.end(), '\r'), help.end());
  EXPECT_NE(help.find("  --files-from FILE   Read more PATHs from FILE, one a line ('-': standard\n"
                      "                      input)\n"),
            std::string::npos)
      << help;
  // Still taken, as scripts shared with Windows pass it.
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  EXPECT_EQ(test::RunQuarv({"export", "--no-pause", "-q", "a.quarv"}, InFolder(dir)).exitCode, 0);
}

TEST(QuarvFrictions, VersionAfterACommand) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"export", "--version"}, {"gallery", "--version"}}) {
    SCOPED_TRACE(Shown(args));
    const test::ToolRun run = test::RunQuarv(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("quarv ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  }
}

// quarv replaces ".quarv" in any case, as the walk finds such names; the
// first program keeps its own rule.
TEST(QuarvFrictions, AnUpperCaseSuffixIsReplaced) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "t");
  test::WriteBytes(dir.path() / test::U8Path("t/\xc3\x89P\xc3\x89\x45.QUARV"), SmallDxt(1));
  test::WriteBytes(dir / "t/b.Quarv", SmallDxt(2));
  test::ToolRun run = test::RunQuarv({"export", "-q", "t"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir.path() / test::U8Path("t/\xc3\x89P\xc3\x89\x45.dds")),
            test::QuarvDds("DXT1", Bytes(16, 1)));
  EXPECT_EQ(test::ReadBytes(dir / "t/b.dds"), test::QuarvDds("DXT1", Bytes(16, 2)));
  run = test::RunQuarv({"export", "-q", "-f", "png", "-o", "png", "t"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(test::fs::exists(dir.path() / test::U8Path("png/\xc3\x89P\xc3\x89\x45.png")));
  EXPECT_TRUE(test::fs::exists(dir.path() / "png/b.png"));
  // The import finds the image by the same name.
  run = test::RunQuarv({"import", "-q", "-o", "copy", "t/b.Quarv"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("unchanged"), std::string::npos) << run.out;

  test::WriteBytes(dir / "c.QUARV", SmallDxt(3));
  const test::ToolRun first = test::RunTool({(dir / "c.QUARV")});
  EXPECT_EQ(first.out, test::Lines({"Emport Succeeded : " + (dir / "c.QUARV")}));
  EXPECT_TRUE(test::fs::exists(dir.path() / "c.QUARV.dds"));
}

TEST(QuarvFrictions, AnEmptyFileSaysSo) {
  TempDir dir;
  test::WriteBytes(dir / "empty.quarv", Bytes{});
  test::WriteBytes(dir / "text.quarv", Bytes{'h', 'i'});
  const test::ToolRun run = test::RunQuarv({"info", "empty.quarv", "text.quarv"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("failed empty.quarv: not an asset: it is an empty file"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("failed text.quarv: not an asset: it does not start with \"QUAR\""), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace quarv::test
