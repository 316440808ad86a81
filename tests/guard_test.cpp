// Behaviours a user meets through the built programs that no other test
// pinned down: output names below -o, the last ".quarv" of a name, what a
// dry run and -u leave alone, the counts of a summary, names that only look
// like UTF-8, reasons for what this user may not read or list, a file-size
// limit met inside the image encoder, fresh names taken while an output is
// replaced, and memory short while another export runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/io_result.h"
#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

// tree/top.quarv, tree/m/d.quarv and tree/m/n/e.quarv, each filled with its
// name's first letter.
void WriteTree(const TempDir& dir) {
  fs::create_directories(dir.path() / "tree/m/n");
  test::WriteBytes(dir / "tree/top.quarv", SmallDxt('t'));
  test::WriteBytes(dir / "tree/m/d.quarv", SmallDxt('d'));
  test::WriteBytes(dir / "tree/m/n/e.quarv", SmallDxt('e'));
}

// -o keeps the tree below the PATH: a subfolder's outputs are named with
// one separator between each part, as shown and in JSON, and a dry run
// names them the same while it makes no folder at all.
TEST(Guard, OutputTreeNamesAndADryRunThatMakesNothing) {
  const struct {
    bool dryRun;
    std::vector<std::string> lines;
  } cases[] = {
      {false,
       {"exported " + Native("tree/top.quarv -> out/top.dds") + " (DXT1, 8x4, DDS, 144 bytes)",
        "exported " + Native("tree/m/d.quarv -> out/m/d.dds") + " (DXT1, 8x4, DDS, 144 bytes)",
        "exported " + Native("tree/m/n/e.quarv -> out/m/n/e.dds") + " (DXT1, 8x4, DDS, 144 bytes)"}},
      {true,
       {"would export " + Native("tree/top.quarv -> out/top.dds") + " (DXT1, 8x4, DDS)",
        "would export " + Native("tree/m/d.quarv -> out/m/d.dds") + " (DXT1, 8x4, DDS)",
        "would export " + Native("tree/m/n/e.quarv -> out/m/n/e.dds") + " (DXT1, 8x4, DDS)"}},
  };
  const std::vector<std::string> outputs = {Native("out/top.dds"), Native("out/m/d.dds"), Native("out/m/n/e.dds")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dryRun ? "dry run" : "export");
    for (const bool json : {false, true}) {
      TempDir dir;
      WriteTree(dir);
      std::vector<std::string> args = {"export", "-r", "-o", "out", "tree"};
      if (c.dryRun) args.push_back("-n");
      if (json) args.push_back("--json");
      const test::ToolRun run = test::RunQuarv(args, InFolder(dir));
      EXPECT_EQ(run.exitCode, 0) << run.err;
      if (json) {
        const std::vector<nlohmann::json> objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), outputs.size() + 1) << run.out;
        for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(objects[i].at("output"), outputs[i]);
      } else {
        EXPECT_EQ(AssetLines(run.out), c.lines);
      }
      if (c.dryRun) {
        EXPECT_FALSE(fs::exists(dir.path() / "out")) << "a dry run made the output folders";
      } else {
        EXPECT_EQ(test::ReadBytes(dir.path() / "out/m/d.dds"), test::QuarvSmallDds('d'));
        EXPECT_EQ(test::ReadBytes(dir.path() / "out/m/n/e.dds"), test::QuarvSmallDds('e'));
      }
    }
  }
}

// Only the last ".quarv" of a name is cut, by either program and in the
// first one's folder mode too.
TEST(Guard, OnlyTheLastQuarvOfANameIsCut) {
  const struct {
    bool quarv;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {false, {"a.quarv.b.quarv"}, "Emport Succeeded : a.quarv.b.quarv"},
      {false, {"."}, "Emport Succeeded : a.quarv.b.quarv"},
      {true, {"export", "a.quarv.b.quarv"}, "exported a.quarv.b.quarv -> a.quarv.b.dds (DXT1, 8x4, DDS, 144 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.quarv ? "quarv " : "first program ") + c.args.back());
    TempDir dir;
    test::WriteBytes(dir / "a.quarv.b.quarv", SmallDxt(4));
    const test::ToolRun run = c.quarv ? test::RunQuarv(c.args, InFolder(dir)) : test::RunTool(c.args, InFolder(dir));
    if (c.quarv) {
      EXPECT_EQ(AssetLines(run.out), std::vector<std::string>{c.line});
    } else {
      EXPECT_EQ(run.out, test::Lines({c.line}));
    }
    EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"a.quarv.b.dds", "a.quarv.b.quarv"}));
    if (fs::exists(dir / "a.quarv.b.dds")) {
      EXPECT_EQ(test::ReadBytes(dir / "a.quarv.b.dds"), c.quarv ? test::QuarvSmallDds(4) : test::ExpectedSmallDds(4));
    }
  }
}

// An output exactly as old as its asset is current, whether it is the only
// output there (the times alone decide, for an asset with no texture too)
// or both are and the scan says which. The asset's time is set ahead, so
// that its change (the setting) is older than both.
TEST(Guard, AnOutputAsOldAsItsAssetIsUpToDate) {
#ifdef _WIN32
  // mingw's std::filesystem reads and sets times to the second only, so it
  // cannot make two files exactly as old as each other.
  GTEST_SKIP() << "std::filesystem cannot set a file's time exactly here";
#endif
  const Bytes noTag = BuildAsset(MakeSpec("XXXX", 300, 8, 4, Bytes(16, 1)));
  const struct {
    const char* what;
    Bytes asset;
    std::vector<std::string> outputs;
  } cases[] = {
      {"one output", SmallDxt(1), {"a.dds"}},
      {"one output, no texture", noTag, {"a.dds"}},
      {"both outputs", SmallDxt(1), {"a.dds", "a.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::WriteBytes(dir / "a.quarv", c.asset);
    fs::last_write_time(dir / "a.quarv", fs::file_time_type::clock::now() + std::chrono::hours(1));
    for (const std::string& output : c.outputs) {
      test::WriteBytes(dir / output, Bytes{'o', 'l', 'd'});
      fs::last_write_time(dir / output, fs::last_write_time(dir / "a.quarv"));
      ASSERT_EQ(fs::last_write_time(dir / output), fs::last_write_time(dir / "a.quarv"));
    }
    const test::ToolRun run = test::RunQuarv({"export", "-u", "a.quarv"}, InFolder(dir));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(AssetLines(run.out), std::vector<std::string>{"skipped a.quarv -> a.dds (up to date)"});
    for (const std::string& output : c.outputs) EXPECT_EQ(test::ReadBytes(dir / output), (Bytes{'o', 'l', 'd'}));
  }
}

// With -u, one asset current and one not: the current one is skipped, in a
// dry run too, and each summary counts every asset once, where it belongs.
TEST(Guard, UpdateCountsEachAssetOnceAndADryRunStillSkips) {
  const struct {
    bool dryRun;
    std::vector<std::string> lines;
    std::string summary;  // the human summary's start
    const char* secondStatus;
    int exported, wouldExport;
  } cases[] = {
      {false,
       {"skipped a.quarv -> a.dds (up to date)", "exported b.quarv -> b.dds (DXT1, 8x4, DDS, 144 bytes)"},
       "1 exported, 1 skipped, 0 failed in ",
       "exported",
       1,
       0},
      {true,
       {"skipped a.quarv -> a.dds (up to date)", "would export b.quarv -> b.dds (DXT1, 8x4, DDS)"},
       "1 would be exported, 1 skipped, 0 failed in ",
       "would_export",
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dryRun ? "-u -n" : "-u");
    for (const bool json : {false, true}) {
      TempDir dir;
      test::WriteBytes(dir / "a.quarv", SmallDxt(1));
      test::WriteBytes(dir / "b.quarv", SmallDxt(2));
      test::WriteBytes(dir / "a.dds", Bytes{'o', 'l', 'd'});
      fs::last_write_time(dir / "a.dds", fs::last_write_time(dir / "a.quarv") + std::chrono::seconds(5));
      std::vector<std::string> args = {"export", "-u", "a.quarv", "b.quarv"};
      if (c.dryRun) args.push_back("-n");
      if (json) args.push_back("--json");
      const test::ToolRun run = test::RunQuarv(args, InFolder(dir));
      EXPECT_EQ(run.exitCode, 0);
      if (!json) {
        EXPECT_EQ(AssetLines(run.out), c.lines);
        EXPECT_EQ(SummaryLine(run.out).rfind(c.summary, 0), 0u) << SummaryLine(run.out);
        continue;
      }
      const std::vector<nlohmann::json> objects = JsonLines(run.out);
      ASSERT_EQ(objects.size(), 3u) << run.out;
      EXPECT_EQ(objects[0].at("status"), "skipped");
      EXPECT_EQ(objects[1].at("status"), c.secondStatus);
      const nlohmann::json& summary = objects[2];
      EXPECT_EQ(summary.at("assets"), 2);
      EXPECT_EQ(summary.at("exported"), c.exported);
      EXPECT_EQ(summary.at("would_export"), c.wouldExport);
      EXPECT_EQ(summary.at("skipped"), 1);
      EXPECT_EQ(summary.at("found"), 0);
      EXPECT_EQ(summary.at("failed"), 0);
    }
  }
}

#ifndef _WIN32
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return hex;
}

// A Linux name is any bytes: one that only looks like UTF-8 (an encoded
// surrogate, an overlong form, a code point past U+10FFFF, a cut sequence)
// gets its exact bytes in *_hex; the last code points before and after each
// of those edges are UTF-8 and get none.
TEST(Guard, NamesAtTheEdgesOfUtf8InJson) {
  const struct {
    std::string stem;
    bool utf8;
  } cases[] = {
      {"s\xED\xA0\x80", false},      // U+D800, the first surrogate
      {"s\xED\xBF\xBF", false},      // U+DFFF, the last
      {"o\xC0\xAF", false},          // '/' in two bytes
      {"o\xE0\x80\xAF", false},      // and in three
      {"p\xF4\x90\x80\x80", false},  // U+110000
      {"c\xE2\x82", false},          // a cut sequence
      {"v\xED\x9F\xBF", true},       // U+D7FF
      {"v\xEE\x80\x80", true},       // U+E000
      {"v\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"v\xC2\x80", true},           // U+0080
  };
  TempDir dir;
  std::vector<std::string> args = {"export", "-n", "--json"};
  for (const auto& c : cases) {
    test::WriteBytes(dir.path() / (c.stem + ".quarv"), SmallDxt(1));
    args.push_back(c.stem + ".quarv");
  }
  const test::ToolRun run = test::RunQuarv(args, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const nlohmann::json& o = objects[i];
    SCOPED_TRACE(Hex(c.stem));
    EXPECT_EQ(o.at("status"), "would_export");
    if (c.utf8) {
      EXPECT_EQ(o.at("input"), c.stem + ".quarv");
      EXPECT_FALSE(o.contains("input_hex"));
      EXPECT_FALSE(o.contains("output_hex"));
    } else {
      EXPECT_EQ(o.value("input_hex", ""), Hex(c.stem + ".quarv"));
      EXPECT_EQ(o.value("output_hex", ""), Hex(c.stem + ".dds"));
    }
  }
}

// What this user may not read, or a folder it may not list, is named with
// a reason that points at permissions, and counts as not readable (1).
TEST(Guard, WhatThisUserMayNotReadOrListSaysSo) {
  TempDir dir;
  fs::create_directories(dir.path() / "tree/shut");
  test::WriteBytes(dir / "tree/locked.quarv", SmallDxt(1));
  test::WriteBytes(dir / "tree/ok.quarv", SmallDxt(2));
  test::WriteBytes(dir / "tree/shut/x.quarv", SmallDxt(3));
  // Writable for this user, so that the dry run of ok.quarv, which checks
  // what the real run checks, would write its output.
  fs::permissions(dir / "tree", fs::perms::all);
  fs::permissions(dir / "tree/locked.quarv", fs::perms::none);
  fs::permissions(dir / "tree/shut", fs::perms::none);
  const std::string locked = "it may not be read by this user: check its permissions";
  const std::string unlisted = "the folder could not be listed: check its permissions";
  test::ToolOptions options = InFolder(dir);
  options.unprivileged = true;  // root reads and lists anything

  const test::ToolRun human = test::RunQuarv({"export", "-n", "-r", "tree"}, options);
  EXPECT_EQ(human.exitCode, 1);
  EXPECT_EQ(AssetLines(human.out),
            (std::vector<std::string>{"failed tree/locked.quarv: " + locked,
                                      "would export tree/ok.quarv -> tree/ok.dds (DXT1, 8x4, DDS)",
                                      "failed tree/shut: " + unlisted}));

  const test::ToolRun json = test::RunQuarv({"export", "-n", "-r", "--json", "tree"}, options);
  EXPECT_EQ(json.exitCode, 1);
  const std::vector<nlohmann::json> objects = JsonLines(json.out);
  ASSERT_EQ(objects.size(), 4u) << json.out;
  const struct {
    const char* input;
    const std::string& reason;
  } failed[] = {{"tree/locked.quarv", locked}, {"tree/shut", unlisted}};
  for (std::size_t k = 0; k < 2; ++k) {
    const nlohmann::json& o = objects[k * 2];
    SCOPED_TRACE(o.dump());
    EXPECT_EQ(o.at("input"), failed[k].input);
    EXPECT_EQ(o.at("status"), "failed");
    EXPECT_EQ(o.at("error"), 1);
    EXPECT_EQ(o.at("reason"), failed[k].reason);
  }
  EXPECT_EQ(objects[3].at("failed"), 2);
  fs::permissions(dir / "tree/shut", fs::perms::owner_all);  // so the folder can be removed
}

// A file-size limit (`ulimit -f`) met while the image encoder writes, or
// while the DDS payload is copied, is named as such: the texture is not at
// fault. The limit is met well inside the write, not at its final flush.
TEST(Guard, AFileSizeLimitIsNamedAsOne) {
  const Bytes noise = testkit::Noise(256 * 1024, 99);
  const struct {
    const char* what;
    Bytes asset;
    std::uint64_t limit;
  } cases[] = {
      {"PNG", BuildAsset(MakeSpec("RGBA8", 300, 256, 256, noise)), 16 * 1024},
      {"PNG, a larger limit", BuildAsset(MakeSpec("RGBA8", 300, 256, 256, noise)), 128 * 1024},
      {"DDS", testkit::DxtAsset("DXT5", noise, 512, 512), 16 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::WriteBytes(dir / "big.quarv", c.asset);
    test::ToolOptions options = InFolder(dir);
    options.fileSizeLimit = c.limit;
    const test::ToolRun run = test::RunQuarv({"export", "big.quarv"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(AssetLines(run.out), std::vector<std::string>{"failed big.quarv: the output is larger than a "
                                                            "file-size limit (ulimit -f) or the file system allows"});
    EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"big.quarv"});
  }
}
#endif

#ifndef _WIN32
// A report that cannot be written (a full device, a file-size limit) ends
// quarv's run with exit 1 and says so on standard error, never a success;
// the first program keeps its exit status 0 whatever happens to its lines.
TEST(Guard, AReportThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) test::WriteBytes(dir / ("a" + std::to_string(i) + ".quarv"), SmallDxt(1));
  const std::string said = "quarv: the report could not be written to standard output: ";
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool quarv;
    std::uint64_t fileSizeLimit;
  } cases[] = {
      {"a full device", {"export", "--json", "."}, true, 0},
      {"a file-size limit", {"info", "-r", "--json", "."}, true, 600},
      {"the first program", {"."}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ToolOptions options = InFolder(dir);
    const std::string report = dir / "report.txt";
    options.outputTo =
        c.fileSizeLimit > 0 ? open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : open("/dev/full", O_WRONLY);
    ASSERT_GE(options.outputTo, 0);
    options.fileSizeLimit = c.fileSizeLimit;
    const test::ToolRun run = c.quarv ? test::RunQuarv(c.args, options) : test::RunTool(c.args, options);
    close(options.outputTo);
    if (c.quarv) {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.exitCode, 0);
    }
    fs::remove(dir / "report.txt");
  }
}
#endif

#ifndef _WIN32
// What stands in the way of an output, or of reaching an asset, is said in
// the words of what the system found, and a dry run (-n) or an up-to-date
// check (-u) finds it as the real run does. Run as an unprivileged user,
// for whom permissions hold.
TEST(Guard, ReasonsSayWhatTheSystemFound) {
  TempDir dir;
  fs::create_directories(dir.path() / "e");
  test::WriteBytes(dir / "e/x.quarv", SmallDxt(1));
  fs::create_directories(dir.path() / "e/x.dds");  // a folder at the output's name
  fs::create_directories(dir.path() / "r");
  test::WriteBytes(dir / "r/y.quarv", SmallDxt(2));
  test::WriteBytes(dir / "r/y.dds", Bytes(4, 0));  // an older output this user may not write
  fs::permissions(dir / "r/y.dds", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  test::WriteBytes(dir / "afile", Bytes(4, 0));
  fs::create_directories(dir.path() / "held");
  test::WriteBytes(dir / "held/r", Bytes(4, 0));  // where -R puts r/y.quarv's folder
  fs::create_directories(dir.path() / "shut/in");
  test::WriteBytes(dir / "shut/in/z.quarv", SmallDxt(3));
  fs::create_directories(dir.path() / "locked");
  fs::create_directories(dir.path() / "links");
  fs::create_symlink("../nowhere", dir.path() / "links/gone.quarv");
  fs::create_symlink("loop2", dir.path() / "loop1");
  fs::create_symlink("loop1", dir.path() / "loop2");
  for (const char* open : {"e", "r", "held", "links", "shut/in"}) fs::permissions(dir.path() / open, fs::perms::all);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "shut", fs::perms::owner_all);
  const std::string isFolder = "a folder has the output's name: move it or rename the asset";
  const std::string isFile = "a file stands where the output's folder must be: move it or choose another -o";
  const std::string denied = "the output's folder may not be written by this user: check its permissions";
  const std::string readOnly = "the older output is read-only";
  const struct {
    std::vector<std::string> args;
    std::string line;  // the asset's line, or standard error's
  } cases[] = {
      {{"export", "e"}, "failed e/x.quarv: " + isFolder},
      {{"export", "-u", "e"}, "failed e/x.quarv: " + isFolder},
      {{"export", "-n", "e"}, "failed e/x.quarv: " + isFolder},
      {{"export", "r"}, "failed r/y.quarv: " + readOnly},
      {{"export", "-n", "r"}, "failed r/y.quarv: " + readOnly},
      // An -o that is a file is refused before anything runs; a file
      // within the output tree fails the assets that go below it.
      {{"export", "-o", "afile", "r/y.quarv"},
       "quarv: -o afile: a file, not a folder: give a folder (it is made if missing)"},
      {{"export", "-n", "-o", "afile/sub", "r/y.quarv"},
       "quarv: -o afile/sub: afile is a file, so no folder can be made there"},
      {{"export", "-R", "-o", "held", "r/y.quarv"}, "failed r/y.quarv: " + isFile},
      {{"export", "-n", "-R", "-o", "held", "r/y.quarv"}, "failed r/y.quarv: " + isFile},
      {{"export", "-o", "locked/sub", "r/y.quarv"}, "failed r/y.quarv: " + denied},
      {{"export", "-n", "-o", "locked/sub", "r/y.quarv"}, "failed r/y.quarv: " + denied},
      {{"info", "links"}, "failed links/gone.quarv: it is a link whose target is not there"},
      {{"info", "shut/in/z.quarv"}, "quarv: shut/in/z.quarv: cannot be reached: " + platform::SystemErrorText(EACCES)},
      {{"info", "loop1"}, "quarv: loop1: cannot be reached: " + platform::SystemErrorText(ELOOP)},
  };
  test::ToolOptions options = InFolder(dir);
  options.unprivileged = true;
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const test::ToolRun run = test::RunQuarv(c.args, options);
    const bool onError = c.line.rfind("quarv: ", 0) == 0;
    EXPECT_EQ(run.exitCode, onError ? 2 : 1);
    if (onError) {
      EXPECT_EQ(run.err, c.line + "\n");
    } else {
      ASSERT_FALSE(run.out.empty()) << run.err;
      EXPECT_EQ(OutputLines(run.out).front(), c.line) << run.out;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "locked/sub"));
  fs::permissions(dir / "shut", fs::perms::owner_all);
}
#endif

// Two assets of one run from different folders that would write one output
// under -o: the later one fails and names the earlier, with any number of
// jobs and in a dry run too; within one folder the later asset's file stays
// (a.quarv and a.dds.quarv both give a.dds), as one export after another
// leaves it.
TEST(Guard, AssetsFromTwoFoldersNeverShareAnOutput) {
  TempDir dir;
  for (const char* folder : {"a", "b"}) fs::create_directories(dir.path() / folder);
  test::WriteBytes(dir / "a/stone.quarv", SmallDxt(1));
  test::WriteBytes(dir / "b/stone.quarv", SmallDxt(2));
  test::WriteBytes(dir / "a/wall.quarv", SmallDxt(3));
  test::WriteBytes(dir / "a/wall.dds.quarv", SmallDxt(4));
  const std::string a = Native("a/stone.quarv"), b = Native("b/stone.quarv");
  const std::string taken =
      "failed " + b + ": another asset of this run, from another folder, writes the same output: " + a;
  for (const char* jobs : {"1", "2"}) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string("-j ") + jobs + (dry ? " -n" : ""));
      fs::remove_all(dir.path() / "out");
      std::vector<std::string> args = {
          "export", "-j", jobs, "-o", "out", a, b, Native("a/wall.quarv"), Native("a/wall.dds.quarv")};
      if (dry) args.insert(args.begin() + 1, "-n");
      const test::ToolRun run = test::RunQuarv(args, InFolder(dir));
      EXPECT_EQ(run.exitCode, 1);
      const std::vector<std::string> lines = AssetLines(run.out);
      ASSERT_EQ(lines.size(), 4u) << run.out;
      EXPECT_EQ(lines[1], taken);
      if (!dry) {
        EXPECT_EQ(test::ReadBytes(dir / "out/stone.dds"), test::QuarvSmallDds(1));
        EXPECT_EQ(test::ReadBytes(dir / "out/wall.dds"), test::QuarvSmallDds(4));
      }
    }
  }
  // With -u, an earlier asset whose output is current keeps it as well.
  ASSERT_EQ(test::RunQuarv({"export", "-o", "out", a}, InFolder(dir)).exitCode, 0);
  test::WriteBytes(dir / "b/stone.quarv", SmallDxt(5));
  fs::last_write_time(dir / "b/stone.quarv", fs::last_write_time(dir / "out/stone.dds") + std::chrono::hours(1));
  const test::ToolRun update = test::RunQuarv({"export", "-u", "-o", "out", a, b}, InFolder(dir));
  EXPECT_EQ(update.exitCode, 1);
  EXPECT_EQ(AssetLines(update.out).at(1), taken) << update.out;
  EXPECT_EQ(test::ReadBytes(dir / "out/stone.dds"), test::QuarvSmallDds(1));
}

// A large block-compressed texture and a large uncompressed one, two at a
// time, under address-space limits from too tight for either to loose enough
// for both: the run always ends as a run ends (exit 0 or 1, never a signal),
// with one line for each asset, and every JSON object names its asset with
// every field a failure has.
TEST(Guard, MemoryShortNeverEndsTheRunOrLosesAnAsset) {
#ifdef QUARV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit allows";
#endif
  TempDir dir;
  test::WriteBytes(dir / "big.quarv", BuildAsset(MakeSpec("DXT5", 300, 4096, 4096, testkit::Noise(4096 * 4096, 1))));
  test::WriteBytes(dir / "rgba.quarv",
                   BuildAsset(MakeSpec("RGBA8", 300, 2048, 2048, testkit::Noise(2048 * 2048 * 4, 2))));
  for (const std::uint64_t kib : {8000, 12000, 15000, 15200, 16000, 24000, 40000}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kib));
      test::ToolOptions options = InFolder(dir);
      options.addressSpaceLimit = kib << 10;
      const test::ToolRun run = test::RunQuarv({"export", "--json", "-j", "2", "-o", "out", "."}, options);
      ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.err;
      const std::vector<nlohmann::json> objects = JsonLines(run.out);
      ASSERT_EQ(objects.size(), 3u) << run.out;
      for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json& o = objects[i];
        EXPECT_EQ(o.at("input"), Native(i == 0 ? "./big.quarv" : "./rgba.quarv")) << o.dump();
        for (const char* field : {"output", "status", "error", "reason", "tag", "width", "height", "bytes"}) {
          EXPECT_TRUE(o.contains(field)) << field << " in " << o.dump();
        }
      }
      fs::remove_all(dir.path() / "out");
    }
  }
}

// Large textures, two exports at once, under `ulimit -v` limits at which a
// one-at-a-time run exports every one (checked first): an export that finds
// memory short while the other runs is tried again alone, and so exports
// too.
TEST(Guard, MemoryShortWhileAnotherExportRunsIsRetriedAlone) {
#ifdef QUARV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit allows";
#endif
  TempDir dir;
  const Bytes asset = BuildAsset(MakeSpec("RGBA8", 300, 2048, 2048, Bytes(2048 * 2048 * 4, 7)));
  constexpr int kCount = 6;
  for (int i = 0; i < kCount; ++i) test::WriteBytes(dir / ("t" + std::to_string(i) + ".quarv"), asset);
  for (const std::uint64_t kib : {28672, 32768, 40960, 45056, 53248}) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    test::ToolOptions options = InFolder(dir);
    options.addressSpaceLimit = kib << 10;
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const test::ToolRun run = test::RunQuarv({"export", "-j", jobs, "."}, options);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(SummaryLine(run.out).rfind(std::to_string(kCount) + " exported, 0 skipped, 0 failed in ", 0), 0u)
          << run.out;
      for (int i = 0; i < kCount; ++i) fs::remove(dir / ("t" + std::to_string(i) + ".png"));
    }
  }
}

#ifdef __linux__
// An output whose name is four characters (".dds", from the asset ".quarv")
// gets temporary names of one random character: 36 in all. With 30 of them
// taken in each folder, replacing an older output must try names until a
// free one turns up, both where the finished unnamed file is linked under a
// temporary name and where the file is made under one from the start. The
// taken names are left as they were.
TEST(Guard, ReplacingAnOutputPassesOverTakenTemporaryNames) {
  constexpr int kFolders = 10;
  const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::vector<bool> modes = {false};
#if defined(__x86_64__)
  modes.push_back(true);  // the system call filter that refuses unnamed files is written for x86-64
#endif
  for (const bool refuseUnnamed : modes) {
    SCOPED_TRACE(refuseUnnamed ? "no unnamed files" : "unnamed files");
    TempDir dir;
    std::vector<std::string> args = {"export"};
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = "d" + std::to_string(f);
      fs::create_directory(dir.path() / folder);
      test::WriteBytes(dir / (folder + "/.quarv"), SmallDxt(static_cast<std::uint8_t>(f)));
      test::WriteBytes(dir / (folder + "/.dds"), Bytes{'o', 'l', 'd'});
      for (std::size_t k = 0; k < 30; ++k) {
        test::WriteBytes(dir / (folder + "/.~q" + digits[(k + 6 * static_cast<std::size_t>(f)) % 36]), Bytes{'t'});
      }
      args.push_back(folder + "/.quarv");
    }
    test::ToolOptions options = InFolder(dir);
    options.refuseUnnamedFiles = refuseUnnamed;
    const test::ToolRun run = test::RunQuarv(args, options);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = "d" + std::to_string(f);
      EXPECT_EQ(test::ReadBytes(dir / (folder + "/.dds")), test::QuarvSmallDds(static_cast<std::uint8_t>(f))) << folder;
      EXPECT_EQ(test::ListNames(dir / folder).size(), 32u) << folder << ": a temporary name was left or taken over";
      for (std::size_t k = 0; k < 30; ++k) {
        const std::string taken = dir / (folder + "/.~q" + digits[(k + 6 * static_cast<std::size_t>(f)) % 36]);
        EXPECT_EQ(test::ReadBytes(taken), Bytes{'t'}) << taken;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace quarv::test
