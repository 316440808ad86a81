// The user's own files under faults: an interrupted export, a read-only
// output, an asset named like its own output, paths at the length limit.
// Each runs the built executable as a user would start it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#endif

#include "image/dds_writer.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::Lines;
using test::RunTool;
using test::TempDir;
using testkit::BuildAsset;
using testkit::MakeSpec;
using testkit::SmallDxt;

void MakeReadOnly(const std::string& path, bool readOnly) {
  using test::fs::perms;
  test::fs::permissions(path, readOnly
                                  ? perms::owner_read | perms::group_read | perms::others_read
                                  : perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

TEST(Safety, AnAssetNamedLikeItsOutputIsNotOverwritten) {
  TempDir dir;
  const Bytes asset = SmallDxt(1);
  test::WriteBytes(dir / "tex.dds", asset);  // "tex.dds" gives "tex.dds"
  test::WriteBytes(dir / "pic.png", BuildAsset(MakeSpec("RGBA8", 300, 2, 2, Bytes(16, 9))));
  for (const char* name : {"tex.dds", "pic.png"}) {
    test::ToolRun run = RunTool({dir / name});
    EXPECT_EQ(run.out, Lines({"Emport Failed : " + (dir / name) + ". Error Type: 3"}));
  }
  EXPECT_EQ(test::ReadBytes(dir / "tex.dds"), asset);
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"pic.png", "tex.dds"}));
}

#ifndef _WIN32
TEST(Safety, AnAssetWhoseOutputIsAnotherNameOfItselfIsNotOverwritten) {
  TempDir dir;
  const Bytes asset = SmallDxt(1);
  test::WriteBytes(dir / "wall.quarv", asset);
  test::fs::create_hard_link(dir.path() / "wall.quarv", dir.path() / "wall.dds");
  test::ToolRun run = RunTool({dir / "wall.quarv"});
  EXPECT_EQ(run.out, Lines({"Emport Failed : " + (dir / "wall.quarv") + ". Error Type: 3"}));
  EXPECT_EQ(test::ReadBytes(dir / "wall.quarv"), asset);
}
#endif

TEST(Safety, AReadOnlyOutputIsKept) {
  TempDir dir;
  test::WriteBytes(dir / "wall.quarv", SmallDxt(1));
  test::WriteBytes(dir / "wall.dds", Bytes{'m', 'i', 'n', 'e'});
  MakeReadOnly(dir / "wall.dds", true);
#ifndef _WIN32
  test::GiveToToolUser(dir.path().string());
  test::GiveToToolUser(dir / "wall.dds");
  test::fs::permissions(dir.path(), test::fs::perms::all);
#endif
  test::ToolOptions options;
  options.unprivileged = true;  // root may write anything, as with any program
  const test::ToolRun run = RunTool({dir / "wall.quarv"}, options);
  EXPECT_EQ(run.out, Lines({"Emport Failed : " + (dir / "wall.quarv") + ". Error Type: 3"}));
  EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"wall.dds", "wall.quarv"}));
  MakeReadOnly(dir / "wall.dds", false);  // so the folder can be removed
}

#ifndef _WIN32
TEST(Safety, AReplacedOutputKeepsItsPermissions) {
  for (const mode_t mode : {0600, 0640, 0666}) {
    TempDir dir;
    test::WriteBytes(dir / "wall.quarv", SmallDxt(2));
    test::WriteBytes(dir / "wall.dds", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / "wall.dds").c_str(), mode), 0);
    test::GiveToToolUser(dir.path().string());
    test::GiveToToolUser(dir / "wall.dds");
    test::fs::permissions(dir.path(), test::fs::perms::all);
    test::ToolOptions options;
    options.unprivileged = true;
    const mode_t umaskBefore = umask(077);  // the tool's umask would give 0600
    const test::ToolRun run = RunTool({dir / "wall.quarv"}, options);
    umask(umaskBefore);
    EXPECT_EQ(run.out, Lines({"Emport Succeeded : " + (dir / "wall.quarv")}));
    EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), test::ExpectedSmallDds(2));
    struct stat info {};
    ASSERT_EQ(stat((dir / "wall.dds").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST(Safety, PathsAtTheLengthLimitExport) {
  // The longest path the system opens is 4095 bytes; "wall.dds" is the
  // shortest output name that must always have room for its temporary file.
  TempDir dir;
  const std::string name = "wall.quarv";
  const std::string folder = test::FolderOfLength(dir.path(), 4095 - 1 - name.size());
  const std::string input = folder + "/" + name;
  ASSERT_EQ(input.size(), 4095u);
  test::WriteBytes(input, SmallDxt(3));
  EXPECT_EQ(RunTool({input}).out, Lines({"Emport Succeeded : " + input}));
  EXPECT_EQ(test::ReadBytes(folder + "/wall.dds"), test::ExpectedSmallDds(3));
  EXPECT_EQ(test::ListNames(folder), (std::vector<std::string>{"wall.dds", "wall.quarv"}));
}

TEST(Safety, AFileThatHoldsLessThanItsSizeIsRejected) {
  // sysfs reports 4096 bytes for files that hold a few: reading must end.
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (!test::fs::exists(path)) GTEST_SKIP() << "no " << path << " here";
  EXPECT_EQ(RunTool({path}).out, Lines({"Emport Failed : " + path + ". Error Type: 2"}));
}

// A texture large enough that its export is still running when the test
// acts on it.
Bytes SlowAsset() {
  const std::uint32_t side = 2048;
  return BuildAsset(MakeSpec("RGBA8", 300, side, side, testkit::Noise(std::size_t{side} * side * 4, 5)));
}

using test::WaitWhileRunning;

bool HasTemporaryFile(const test::fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : test::fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(".~", 0) == 0) return true;
  }
  return false;
}

// The signal must land while the export is still writing. The test stops
// the tool (SIGSTOP) once its temporary file exists, checks that the file is
// still there while the tool stands still, and only then signals it and lets
// it go on: the handler runs before the export takes another step. Should
// the export have been caught at its very last step (the rename, during
// which the signal is held off), the output is published and the test says
// so and tries again; it never depends on the export being slow enough.
TEST(Safety, AnInterruptRemovesTheTemporaryFile) {
  const Bytes asset = SlowAsset();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      TempDir dir;
      test::WriteBytes(dir / "big.quarv", asset);
      // Named temporary files, as on file systems without unnamed ones: the
      // handler has to remove them.
      test::ToolOptions options;
      options.refuseUnnamedFiles = true;
      const test::StartedTool tool = test::StartTool({dir / "big.quarv"}, options);
      if (WaitWhileRunning(tool.pid, [&] { return HasTemporaryFile(dir.path()); })) {
        kill(tool.pid, SIGSTOP);
        siginfo_t info{};
        const bool stopped = waitid(P_PID, static_cast<id_t>(tool.pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
                             info.si_code == CLD_STOPPED;
        if (stopped && HasTemporaryFile(dir.path())) kill(tool.pid, sig);
        kill(tool.pid, SIGCONT);
      }
      const test::ToolRun run = test::FinishTool(tool);
      EXPECT_FALSE(HasTemporaryFile(dir.path())) << strsignal(sig);
      if (test::fs::exists(dir / "big.png")) {
        std::printf("%s came after the export had finished its write (exit %d); trying again\n", strsignal(sig),
                    run.exitCode);
        continue;
      }
      interrupted = true;
      EXPECT_EQ(run.exitCode, 128 + sig) << "ended by " << strsignal(sig) << " as usual";
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"big.quarv"}) << strsignal(sig);
    }
    EXPECT_TRUE(interrupted) << strsignal(sig) << " never landed inside the export";
  }
}

// Where the file system has unnamed files (here it does), nothing is named
// until it is complete: even SIGKILL, which no handler sees, leaves nothing.
TEST(Safety, AKilledExportLeavesNothing) {
  TempDir dir;
  test::WriteBytes(dir / "big.quarv", SlowAsset());
  const test::StartedTool tool = test::StartTool({dir / "big.quarv"});
  ASSERT_TRUE(WaitWhileRunning(tool.pid, [&] { return test::HoldsUnnamedFileIn(tool.pid, dir.path()); }));
  kill(tool.pid, SIGKILL);
  EXPECT_EQ(test::FinishTool(tool).exitCode, 128 + SIGKILL);
  EXPECT_EQ(test::ListNames(dir.path()), std::vector<std::string>{"big.quarv"});
}
#endif

}  // namespace
}  // namespace quarv
