// The up-to-date check looks its names up in folders it holds open (or, on
// Windows, in one listing per folder): what it finds must be what a look-up
// of the whole path would find at that moment, whatever this run or the
// folder did before.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::Native;
using test::TempDir;
using testkit::SmallDxt;

const char* const kExported = " (DXT1, 8x4, DDS, 144 bytes)";

// The asset is an hour older than anything the case puts beside it, and
// its last change (setting that time) older too.
void WriteOld(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  test::fs::create_directories((dir.path() / name).parent_path());
  test::WriteBytes(dir / name, bytes);
  test::fs::last_write_time(dir.path() / name, test::fs::file_time_type::clock::now() - std::chrono::hours(1));
  test::WaitPastChangeOf(dir.path() / name);
}

TEST(UpToDate, WhatTheFolderHoldsWhenTheLookUpComes) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // the assets under tex/, and what out/ holds
    std::vector<std::string> lines;            // the report without its summary
  } cases[] = {
      // The second asset's output is the one the first has just written:
      // found there, newer than the asset, as the whole path would find it.
      {"an earlier asset writes the output a later one looks up",
       [](const TempDir& dir) {
         WriteOld(dir, "tex/a.dds.quarv", SmallDxt(1));
         WriteOld(dir, "tex/a.quarv", SmallDxt(2));
       },
       {"exported " + Native("tex/a.dds.quarv -> out/a.dds") + kExported,
        "skipped " + Native("tex/a.quarv -> out/a.dds (up to date)")}},
      {"the output folder made by this run, after the first look-up",
       [](const TempDir& dir) {
         WriteOld(dir, "tex/a.quarv", SmallDxt(1));
         WriteOld(dir, "tex/b.quarv", SmallDxt(2));
       },
       {"exported " + Native("tex/a.quarv -> out/a.dds") + kExported,
        "exported " + Native("tex/b.quarv -> out/b.dds") + kExported}},
      {"a folder at the output's name",
       [](const TempDir& dir) {
         WriteOld(dir, "tex/a.quarv", SmallDxt(1));
         test::fs::create_directories(dir.path() / "out/a.dds");
       },
       {"failed " + Native("tex/a.quarv") + ": a folder has the output's name: move it or rename the asset"}},
      {"an output older than its asset, beside a current one",
       [](const TempDir& dir) {
         WriteOld(dir, "tex/a.quarv", SmallDxt(1));
         WriteOld(dir, "tex/b.quarv", SmallDxt(2));
         test::fs::create_directories(dir.path() / "out");
         test::WriteBytes(dir / "out/a.dds", Bytes{'n', 'e', 'w'});
         test::WriteBytes(dir / "out/b.dds", Bytes{'o', 'l', 'd'});
         test::fs::last_write_time(dir.path() / "out/b.dds",
                                   test::fs::file_time_type::clock::now() - std::chrono::hours(2));
       },
       {"skipped " + Native("tex/a.quarv -> out/a.dds (up to date)"),
        "exported " + Native("tex/b.quarv -> out/b.dds") + kExported}},
#ifndef _WIN32
      // Links are followed, as a look-up of the whole path follows them.
      {"a dangling link at the output's name",
       [](const TempDir& dir) {
         WriteOld(dir, "tex/a.quarv", SmallDxt(1));
         test::fs::create_directories(dir.path() / "out");
         test::fs::create_symlink("nowhere.dds", dir.path() / "out/a.dds");
       },
       {"exported " + Native("tex/a.quarv -> out/a.dds") + kExported}},
      {"a link to a newer file at the output's name",
       [](const TempDir& dir) {
         WriteOld(dir, "tex/a.quarv", SmallDxt(1));
         test::WriteBytes(dir / "elsewhere.dds", Bytes{'n', 'e', 'w'});
         test::fs::create_directories(dir.path() / "out");
         test::fs::create_symlink("../elsewhere.dds", dir.path() / "out/a.dds");
       },
       {"skipped " + Native("tex/a.quarv -> out/a.dds (up to date)")}},
#endif
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      TempDir dir;
      test::fs::create_directories(dir.path() / "tex");
      c.make(dir);
      const test::ToolRun run = test::RunQuarv({"export", "-u", "-j", jobs, "-o", "out", "tex"}, test::InFolder(dir));
      std::vector<std::string> lines = test::OutputLines(run.out);
      ASSERT_FALSE(lines.empty()) << c.what << ": " << run.err;
      lines.pop_back();
      EXPECT_EQ(lines, c.lines) << c.what << ", -j " << jobs;
    }
  }
}

// The three checks that decide from a file's times whether the work is
// done: an export's output, a gallery's thumbnail, and (by content, never by
// times) the import's "unchanged". Each runs once to make its output, and
// reports the asset's (or the image's) status in a later run.
struct Check {
  const char* what;
  std::vector<std::string> args;  // run in the test's folder, --json
  const char* replaced;           // the file the case replaces
  const char* redone;             // the status when the work is done again
};

const Check kChecks[] = {
    {"export -u", {"export", "-u", "--json", "-o", "out", "tex"}, "tex/a.quarv", "exported"},
    {"gallery -u", {"gallery", "-u", "--json", "tex", "-o", "g"}, "tex/a.quarv", "exported"},
    {"import", {"import", "--json", "--images", "edit", "-o", "mod", "tex"}, "edit/a.dds", "imported"},
};

// tex/a.quarv holds SmallDxt(1); the import's image, edit/a.dds, is its
// export. The check's first run has made its output.
void MakeTree(const TempDir& dir, const Check& check) {
  test::fs::create_directories(dir.path() / "tex");
  test::fs::create_directories(dir.path() / "edit");
  test::WriteBytes(dir / "tex/a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "edit/a.dds", test::QuarvSmallDds(1));
  ASSERT_EQ(test::RunQuarv(check.args, test::InFolder(dir)).exitCode, 0);
}

// The status of tex/a.quarv in a run of the check, and the file it wrote.
std::pair<std::string, std::string> StatusOf(const TempDir& dir, const Check& check) {
  const test::ToolRun run = test::RunQuarv(check.args, test::InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<nlohmann::json> objects = test::JsonLines(run.out);
  if (objects.size() != 2 || !objects[0].contains("status")) {
    ADD_FAILURE() << run.out;
    return {};
  }
  return {objects[0]["status"].get<std::string>(),
          objects[0]["output"].is_string() ? objects[0]["output"].get<std::string>() : std::string()};
}

#ifndef _WIN32
std::string Program(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::error_code ec;
    if (test::fs::is_regular_file(folder + name, ec)) return folder + name;
  }
  return {};
}

// Runs a command of the system in the test's folder; false when it is not
// installed.
bool RunSystem(const TempDir& dir, const std::vector<std::string>& command) {
  test::ToolOptions options = test::InFolder(dir);
  options.executable = Program(command[0]);
  if (options.executable.empty()) return false;
  const test::ToolRun run = test::RunTool(std::vector<std::string>(command.begin() + 1, command.end()), options);
  EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
  return true;
}
#endif

// A file put back from a backup, a mod pack or an archive comes with the
// time it had there, older than the output made from the file it replaces.
// Its change time alone tells: the check must do its work again, with the
// new file. The replacement (tex/a.quarv: SmallDxt(2); edit/a.dds: its
// export) waits in incoming/ from before the first run, an hour old.
TEST(UpToDate, AFilePutBackWithAnOlderTimeIsSeen) {
  struct Way {
    const char* what;
    // Puts incoming/NAME in place of FOLDER/NAME; false when the tools are missing.
    std::function<bool(const TempDir&, const std::string& folder, const std::string& name)> putBack;
    // Made of incoming/ before the first run (an archive), or nothing.
    std::function<bool(const TempDir&, const std::string& name)> prepare;
  };
  const auto none = [](const TempDir&, const std::string&) { return true; };
  const Way ways[] = {
#ifdef _WIN32
      {"MoveFileEx over it",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         return ::MoveFileExW((dir.path() / "incoming" / name).wstring().c_str(),
                              (dir.path() / folder / name).wstring().c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
       },
       none},
      // As Explorer copies: the time comes along.
      {"CopyFile over it",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         return ::CopyFileW((dir.path() / "incoming" / name).wstring().c_str(),
                            (dir.path() / folder / name).wstring().c_str(), FALSE) != 0;
       },
       none},
      {"rewritten, its time set back",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         test::WriteBytes(dir.path() / folder / name, test::ReadBytes(dir.path() / "incoming" / name));
         test::SetModifiedTime(dir.path() / folder / name, test::TimesOf(dir.path() / "incoming" / name).modified);
         return true;
       },
       none},
#else
      {"mv",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         return RunSystem(dir, {"mv", "incoming/" + name, folder + "/" + name});
       },
       none},
      {"cp -p",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         return RunSystem(dir, {"cp", "-p", "incoming/" + name, folder + "/" + name});
       },
       none},
      {"tar x",
       [](const TempDir& dir, const std::string& folder, const std::string&) {
         return RunSystem(dir, {"tar", "-xf", "pack.tar", "-C", folder});
       },
       [](const TempDir& dir, const std::string& name) {
         return RunSystem(dir, {"tar", "-cf", "pack.tar", "-C", "incoming", name});
       }},
      {"unzip",
       [](const TempDir& dir, const std::string& folder, const std::string&) {
         return RunSystem(dir, {"unzip", "-q", "-o", "pack.zip", "-d", folder});
       },
       [](const TempDir& dir, const std::string& name) {
         return RunSystem(dir, {"zip", "-q", "-j", "pack.zip", "incoming/" + name});
       }},
      {"rsync -a",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         return RunSystem(dir, {"rsync", "-a", "incoming/" + name, folder + "/" + name});
       },
       none},
      // Written in place (the same file), then its time set back.
      {"cp, then touch -d",
       [](const TempDir& dir, const std::string& folder, const std::string& name) {
         return RunSystem(dir, {"cp", "incoming/" + name, folder + "/" + name}) &&
                RunSystem(dir, {"touch", "-d", "1 hour ago", folder + "/" + name});
       },
       none},
#endif
  };
  std::string missing;
  for (const Way& way : ways) {
    for (const Check& check : kChecks) {
      SCOPED_TRACE(std::string(check.what) + ", " + way.what);
      TempDir dir;
      const test::fs::path replaced(check.replaced);
      const std::string folder = replaced.parent_path().string(), name = replaced.filename().string();
      test::fs::create_directories(dir.path() / "incoming");
      test::WriteBytes(dir.path() / "incoming" / name, name == "a.quarv" ? SmallDxt(2) : test::QuarvSmallDds(2));
      test::fs::last_write_time(dir.path() / "incoming" / name,
                                test::fs::file_time_type::clock::now() - std::chrono::hours(1));
      if (!way.prepare(dir, name)) {
        missing += std::string(" ") + way.what;
        break;
      }
      MakeTree(dir, check);
      // Before the file is put back the work is done.
      const auto [done, made] = StatusOf(dir, check);
      ASSERT_NE(done, check.redone);
      const bool thumbnail = check.what == std::string("gallery -u");
      const Bytes before = thumbnail ? test::ReadBytes(dir.path() / test::U8Path(made)) : Bytes();
      if (!way.putBack(dir, folder, name)) {
        missing += std::string(" ") + way.what;
        break;
      }
      // By its modification time the file is older than what was made of the one it replaced.
      if (check.what != std::string("import")) {
        ASSERT_LT(test::TimesOf(dir.path() / folder / name).modified,
                  test::TimesOf(dir.path() / test::U8Path(made)).modified);
      }
      const auto [status, output] = StatusOf(dir, check);
      EXPECT_EQ(status, check.redone);
      if (check.what == std::string("export -u")) {
        EXPECT_EQ(test::ReadBytes(dir / "out/a.dds"), test::QuarvSmallDds(2));
      } else if (check.what == std::string("import")) {
        EXPECT_EQ(test::ReadBytes(dir / "mod/a.quarv"), SmallDxt(2));
      } else {
        EXPECT_NE(test::ReadBytes(dir.path() / test::U8Path(output)), before);  // the new texture's thumbnail
      }
    }
  }
  // The others still ran: a missing archiver is no reason to skip them all.
  if (!missing.empty()) std::cout << "not installed here, not tried:" << missing << "\n";
}

// The times are compared to their last digit: an output 0.4 s older than
// its asset within one second is older, and an output whose time is its
// asset's change time exactly may have been written before that change in
// the same tick of the clock, so it is made again too.
TEST(UpToDate, TimesAreComparedToTheirLastDigit) {
  const std::int64_t tenth = test::kTimeUnitsPerSecond / 10;
  const std::int64_t hour = 3600 * test::kTimeUnitsPerSecond;
  // T is a whole second an hour ahead of the asset's change, so that the
  // asset's time set there is compared alone.
  struct Case {
    const char* what;
    std::int64_t asset, output;  // times after T, or (asset) before it
    bool outputAtChange;         // the output's time: the asset's change time and `output` after it
    bool redone;
  } cases[] = {
      {"output at T + 0.2 s, asset at T + 0.6 s", 6 * tenth, 2 * tenth, false, true},
      {"output at T + 0.6 s, asset at T + 0.2 s", 2 * tenth, 6 * tenth, false, false},
      {"output at the asset's change time", -2 * hour, 0, true, true},
      {"output one unit after the asset's change time", -2 * hour, 1, true, false},
  };
  for (const Case& c : cases) {
    for (const Check& check : kChecks) {
      if (check.what == std::string("import")) continue;  // its image's times decide nothing
      SCOPED_TRACE(std::string(check.what) + ", " + c.what);
      TempDir dir;
      MakeTree(dir, check);
      const std::string made = StatusOf(dir, check).second;
      ASSERT_FALSE(made.empty());
      const test::fs::path asset = dir.path() / "tex/a.quarv", output = dir.path() / test::U8Path(made);
      const std::int64_t t =
          (test::TimesOf(asset).changed / test::kTimeUnitsPerSecond) * test::kTimeUnitsPerSecond + hour;
      test::SetModifiedTime(asset, t + c.asset);
      test::SetModifiedTime(output, (c.outputAtChange ? test::TimesOf(asset).changed : t) + c.output);
      EXPECT_EQ(StatusOf(dir, check).first, c.redone ? "exported" : "skipped");
    }
  }
}

#ifndef _WIN32
// With descriptors for little more than one export, the folders held for
// the look-ups are given back: the run meets the limit as it would without
// them, every asset skipped or exported, none failed.
TEST(UpToDate, ADescriptorLimitLeavesNoFolderHeld) {
#ifdef QUARV_SANITIZED
  GTEST_SKIP() << "a descriptor limit leaves the sanitizers' checks no descriptors";
#endif
  for (const std::uint64_t limit : {6, 8}) {
    for (const char* jobs : {"1", "4"}) {
      TempDir dir;
      for (int i = 0; i < 12; ++i) {
        WriteOld(dir, "tex/sub" + std::to_string(i % 3) + "/t" + std::to_string(10 + i) + ".quarv", SmallDxt(1));
      }
      const test::ToolOptions options = test::InFolder(dir);
      ASSERT_EQ(test::RunQuarv({"export", "-r", "-q", "-o", "out", "tex"}, options).exitCode, 0);
      // Half of them changed since.
      for (int i = 0; i < 12; i += 2) {
        const std::string asset = "tex/sub" + std::to_string(i % 3) + "/t" + std::to_string(10 + i) + ".quarv";
        test::fs::last_write_time(dir.path() / asset, test::fs::file_time_type::clock::now() + std::chrono::hours(1));
      }
      test::ToolOptions limited = options;
      limited.descriptorLimit = limit;
      const test::ToolRun run = test::RunQuarv({"export", "-r", "-u", "-j", jobs, "-o", "out", "tex"}, limited);
      EXPECT_EQ(run.exitCode, 0) << "ulimit -n " << limit << ", -j " << jobs << ": " << run.out << run.err;
      const std::string summary = test::OutputLines(run.out).back();
      EXPECT_EQ(summary.rfind("6 exported, 6 skipped, 0 failed in ", 0), 0u)
          << "ulimit -n " << limit << ", -j " << jobs << ": " << run.out;
    }
  }
}
#endif

}  // namespace
}  // namespace quarv
