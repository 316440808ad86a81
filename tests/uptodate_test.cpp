// The up-to-date check looks its names up in folders it holds open (or, on
// Windows, in one listing per folder): what it finds must be what a look-up
// of the whole path would find at that moment, whatever this run or the
// folder did before.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::Native;
using test::TempDir;
using testkit::SmallDxt;

const char* const kExported = " (DXT1, 8x4, DDS, 144 bytes)";

// The asset is an hour older than anything the case puts beside it.
void WriteOld(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  test::fs::create_directories((dir.path() / name).parent_path());
  test::WriteBytes(dir / name, bytes);
  test::fs::last_write_time(dir.path() / name, test::fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(UpToDate, WhatTheFolderHoldsWhenTheLookUpComes) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;  // the assets under tex/, and what out/ holds
    std::vector<std::string> lines;           // the report without its summary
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
