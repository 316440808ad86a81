// A folder batch under the faults a user's machine brings: signals at any
// moment with many workers, SIGKILL, a closed standard output, process and
// descriptor limits, FAT and exFAT drives, symbolic links and the path
// length limit at the output's name. Each runs the built executable.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>
#endif

#include "tests/test_util.h"

namespace quarv::test {
namespace {

#ifndef _WIN32

// What tells the small assets of a test apart.
std::uint8_t Fill(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 1); }

std::string TinyName(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "t%05zu", i);
  return name;
}

// `count` tiny DXT1 assets, each with a payload of its own.
void WriteTinyAssets(const TempDir& dir, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) test::WriteBytes(dir / (TinyName(i) + ".quarv"), SmallDxt(Fill(i)));
}

// The lines a complete run over WriteTinyAssets prints.
std::vector<std::string> AllSucceeded(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back("Emport Succeeded : " + TinyName(i) + ".quarv");
  return lines;
}

bool IsTemporaryName(const std::string& name) { return name.rfind(".~q", 0) == 0; }

std::vector<std::string> TemporaryNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : test::ListNames(dir.path())) {
    if (IsTemporaryName(name)) names.push_back(name);
  }
  return names;
}

const Bytes kOlder{'o', 'l', 'd'};

// The ways a batch is ended early, as a user ends one.
enum class Ending { kTerm, kInt, kPipe, kTwoSignals };
const char* Describe(Ending ending) {
  static const char* const kWords[] = {"SIGTERM", "SIGINT", "SIGPIPE through a closed pipe",
                                       "SIGTERM and SIGINT together"};
  return kWords[static_cast<int>(ending)];
}

// How the batch makes its files: unnamed, named (no unnamed files on this
// file system), or replacing an older output of every name.
enum class Files { kUnnamed, kNamed, kReplacing };
const char* Describe(Files files) {
  static const char* const kWords[] = {"unnamed new files", "named new files", "replacing older outputs"};
  return kWords[static_cast<int>(files)];
}

class InterruptedBatch : public ::testing::Test {
 protected:
  static constexpr std::size_t kAssets = 2000;

  void SetUp() override {
    WriteTinyAssets(dir_, kAssets);
    expected_ = AllSucceeded(kAssets);
    // One whole run sets the span in which the signals land.
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", "16"}};
    const auto start = std::chrono::steady_clock::now();
    const test::ToolRun run = test::RunTool({dir_.path().string()}, options);
    span_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(run.out, Lines(expected_));
  }

  // Back to the assets alone, or to the assets and an older output each.
  void Reset(Files files) {
    for (const std::string& name : test::ListNames(dir_.path())) {
      if (name.size() < 6 || name.compare(name.size() - 6, 6, ".quarv") != 0) fs::remove(dir_ / name);
    }
    if (files == Files::kReplacing) {
      for (std::size_t i = 0; i < kAssets; ++i) test::WriteBytes(dir_ / (TinyName(i) + ".dds"), kOlder);
    }
  }

  // Every file is an asset, an older output as it was, or a new output
  // exactly; the names in `leftovers` may also be complete new outputs
  // under a temporary name.
  void ExpectOnlyWholeFiles(const std::string& what, std::vector<std::string>* leftovers = nullptr) {
    for (const std::string& name : test::ListNames(dir_.path())) {
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".quarv") == 0) continue;
      const Bytes bytes = test::ReadBytes(dir_ / name);
      if (IsTemporaryName(name) && leftovers != nullptr) {
        leftovers->push_back(name);
        bool whole = false;
        for (std::size_t i = 0; i < kAssets && !whole; ++i) whole = bytes == test::ExpectedSmallDds(Fill(i));
        EXPECT_TRUE(whole) << what << ": " << name << " is no complete output";
        continue;
      }
      ASSERT_EQ(name.size(), 10u) << what << ": " << name;
      const std::size_t i = std::stoul(name.substr(1, 5));
      EXPECT_TRUE(bytes == kOlder || bytes == test::ExpectedSmallDds(Fill(i))) << what << ": " << name;
    }
  }

  TempDir dir_;
  std::vector<std::string> expected_;
  std::chrono::microseconds span_{};
  std::mt19937 random_{std::random_device{}()};

  std::chrono::microseconds RandomMoment() {
    return std::chrono::microseconds(std::uniform_int_distribution<long long>(0, span_.count())(random_));
  }
};

// Every way of ending, every way of making files, 16 and 64 workers: no
// temporary name is ever left, every file left is whole, and every line
// printed is one a whole run prints, in its order.
TEST_F(InterruptedBatch, SignalsAtRandomMomentsLeaveNoTemporaryFiles) {
  int interrupted = 0;
  for (int round = 0; round < 24; ++round) {
    const Files files = static_cast<Files>(round % 3);
    const Ending ending = static_cast<Ending>((round / 3) % 4);
    const char* jobs = round < 12 ? "16" : "64";
    const std::string what = std::string(Describe(ending)) + ", " + Describe(files) + ", QUARV_JOBS=" + jobs;
    Reset(files);
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", jobs}};
    options.refuseUnnamedFiles = files == Files::kNamed;
    int pipeEnds[2] = {-1, -1};
    if (ending == Ending::kPipe) {
      ASSERT_EQ(pipe(pipeEnds), 0);
      options.outputTo = pipeEnds[1];
    }
    const test::StartedTool tool = test::StartTool({dir_.path().string()}, options);
    std::string printed;
    if (ending == Ending::kPipe) {
      // Reads a random number of lines, then goes away as `head` does.
      close(pipeEnds[1]);
      const std::size_t lines = std::uniform_int_distribution<std::size_t>(1, kAssets / 2)(random_);
      char buffer[4096];
      for (std::size_t seen = 0; seen < lines;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<std::size_t>(n));
        seen += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
      }
      close(pipeEnds[0]);
    } else {
      std::this_thread::sleep_for(RandomMoment());
      kill(tool.pid, ending == Ending::kInt ? SIGINT : SIGTERM);
      if (ending == Ending::kTwoSignals) kill(tool.pid, SIGINT);
    }
    const test::ToolRun run = test::FinishTool(tool);
    if (ending != Ending::kPipe) printed = run.out;
    if (run.exitCode == 0) {
      std::printf("%s: the batch had finished before the signal\n", what.c_str());
    } else {
      ++interrupted;
      const int sig = ending == Ending::kPipe ? SIGPIPE : ending == Ending::kInt ? SIGINT : SIGTERM;
      if (ending == Ending::kTwoSignals) {
        EXPECT_TRUE(run.exitCode == 128 + SIGTERM || run.exitCode == 128 + SIGINT) << what << ": " << run.exitCode;
      } else {
        EXPECT_EQ(run.exitCode, 128 + sig) << what;
      }
    }
    EXPECT_EQ(TemporaryNames(dir_), std::vector<std::string>{}) << what;
    ExpectOnlyWholeFiles(what);
    const std::string whole = Lines(expected_);
    const std::size_t differs =
        std::mismatch(printed.begin(), printed.end(), whole.begin(), whole.end()).first - printed.begin();
    EXPECT_EQ(differs, printed.size()) << what << ": a line a whole run does not print: "
                                       << printed.substr(printed.rfind('\n', differs) + 1, 80);
    EXPECT_EQ(run.err, "") << what;
  }
  EXPECT_GT(interrupted, 0) << "no signal landed inside a batch";
}

// SIGKILL, which no handler sees: new outputs are named only once complete
// and only by their own name, so nothing else is ever left. Replacing needs
// a temporary name for the rename, and one replacement at a time holds one:
// at most one can be left, a complete output.
TEST_F(InterruptedBatch, AKilledBatchLeavesAtMostOneWholeHiddenFile) {
  for (int round = 0; round < 16; ++round) {
    const Files files = round % 2 == 0 ? Files::kUnnamed : Files::kReplacing;
    const std::string what = std::string("SIGKILL, ") + Describe(files);
    Reset(files);
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", "16"}};
    const test::StartedTool tool = test::StartTool({dir_.path().string()}, options);
    std::this_thread::sleep_for(RandomMoment());
    kill(tool.pid, SIGKILL);
    test::FinishTool(tool);
    std::vector<std::string> leftovers;
    ExpectOnlyWholeFiles(what, &leftovers);
    if (files == Files::kUnnamed) {
      EXPECT_EQ(leftovers, std::vector<std::string>{}) << what;
    } else {
      EXPECT_LE(leftovers.size(), 1u) << what;
      if (!leftovers.empty()) std::printf("%s: %zu complete hidden file(s) left\n", what.c_str(), leftovers.size());
    }
  }
}

// `tool folder >&-`: the first file a worker opens would be descriptor 1,
// and another worker's result lines would go into it. Every file stays
// exact, and while an export runs the closed descriptors are the null
// device, never one of the tool's files.
TEST(StandardStreams, AClosedOutputNeverLandsInAnImage) {
  TempDir dir;
  constexpr std::size_t kCount = 400;
  WriteTinyAssets(dir, kCount);
  for (int round = 0; round < 2; ++round) {
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", "16"}};
    options.closed = {1};
    const test::ToolRun run = test::RunTool({dir.path().string()}, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(test::ReadBytes(dir / (TinyName(i) + ".dds")), test::ExpectedSmallDds(Fill(i)))
          << "round " << round << ", " << TinyName(i);
    }
  }
  const std::uint32_t side = 2048;
  test::WriteBytes(dir / "big.quarv", BuildAsset(MakeSpec("RGBA8", 300, side, side, Bytes(side * side * 4, 7))));
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    test::ToolOptions options;
    options.closed = closed;
    const test::StartedTool tool = test::StartTool({dir / "big.quarv"}, options);
    const std::string fds = "/proc/" + std::to_string(tool.pid) + "/fd/";
    std::map<int, std::string> seen;
    // While the output is being written, both files are open.
    const bool writing = test::WaitWhileRunning(tool.pid, [&] {
      if (!test::HoldsUnnamedFileIn(tool.pid, dir.path())) return false;
      std::error_code ec;
      for (const int fd : closed) seen[fd] = fs::read_symlink(fds + std::to_string(fd), ec).string();
      return true;
    });
    EXPECT_EQ(test::FinishTool(tool).exitCode, 0);
    ASSERT_TRUE(writing) << "the export ended before it could be seen";
    for (const int fd : closed) EXPECT_EQ(seen[fd], "/dev/null") << "descriptor " << fd;
    fs::remove(dir / "big.png");
  }
}

// A process limit (`ulimit -u`, a container's pids limit) lets no worker
// start: the calling thread does the work alone.
TEST(Limits, AThreadThatCannotStartLeavesTheWorkToTheOthers) {
  if (!test::RunningAsRoot()) GTEST_SKIP() << "a user id of its own needs root";
  TempDir dir;
  constexpr std::size_t kCount = 30;
  WriteTinyAssets(dir, kCount);
  fs::permissions(dir.path(), fs::perms::all);
  test::ToolOptions options;
  options.env = {{"QUARV_JOBS", "8"}};
  options.processLimit = 1;
#ifdef QUARV_SANITIZED
  options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});  // the leak check needs a thread of its own
#endif
  const test::ToolRun run = test::RunTool({dir.path().string()}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Lines(AllSucceeded(kCount)));
  EXPECT_EQ(run.err, "");
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(test::ReadBytes(dir / (TinyName(i) + ".dds")), test::ExpectedSmallDds(Fill(i)));
  }
}

// A tight `ulimit -v` with many workers: the threads' stacks take the
// address space, so some cannot start and the exports that did start find
// memory short. Every file is still exported.
TEST(Limits, AnAddressSpaceLimitLeavesNoFileUnexported) {
#ifdef QUARV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit allows";
#endif
  TempDir dir;
  constexpr std::size_t kCount = 70;
  WriteTinyAssets(dir, kCount);
  for (const std::uint64_t mib : {48, 64, 96}) {
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", "64"}};
    options.addressSpaceLimit = mib << 20;
    const test::ToolRun run = test::RunTool({dir.path().string()}, options);
    EXPECT_EQ(run.exitCode, 0) << "ulimit -v " << (mib << 10) << ": " << run.err;
    EXPECT_EQ(run.out, Lines(AllSucceeded(kCount))) << "ulimit -v " << (mib << 10);
    EXPECT_EQ(run.err, "");
  }
}

// Textures of a megabyte each with many exports at once under `ulimit -v`:
// memory runs short in the scan, for the texels and inside the image
// encoder. Each is retried once others have ended, and an export that still
// fails alone says memory ran short, never that the file or the image was
// at fault.
TEST(Limits, MemoryShortForATextureIsRetriedAndSaidSo) {
#ifdef QUARV_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any such limit allows";
#endif
  TempDir dir;
  const Bytes asset = BuildAsset(MakeSpec("RGBA8", 300, 512, 512, Bytes(512 * 512 * 4, 7)));
  for (int i = 0; i < 24; ++i) test::WriteBytes(dir / ("t" + std::to_string(i) + ".quarv"), asset);
  for (const std::uint64_t mib : {40, 48, 64}) {
    test::ToolOptions options;
    options.addressSpaceLimit = mib << 20;
    const test::ToolRun run = test::RunQuarv({"export", "-j", "64", dir.path().string()}, options);
    for (const std::string& line : test::SortedLines(run.out)) {
      if (line.rfind("failed ", 0) != 0) continue;
      EXPECT_NE(line.find(": not enough memory"), std::string::npos) << "ulimit -v " << (mib << 10) << ": " << line;
    }
    EXPECT_EQ(run.err, "") << "ulimit -v " << (mib << 10);
  }
}

// Descriptors run out with several exports open at once, whether for an
// asset or for an output: the export waits for another to end. With so few
// that one export alone cannot have its asset and its output open, every
// file fails as in a one-at-a-time run.
TEST(Limits, ADescriptorLimitIsNoPropertyOfTheFiles) {
#ifdef QUARV_SANITIZED
  // The sanitizers' own checks need descriptors the limit leaves none of:
  // the vptr check probes memory through a pipe, and without one it takes
  // every object for a bad one.
  GTEST_SKIP() << "a descriptor limit leaves the sanitizers' checks no descriptors";
#endif
  TempDir dir;
  constexpr std::size_t kCount = 70;
  WriteTinyAssets(dir, kCount);
  std::vector<std::string> tooFew;
  for (std::size_t i = 0; i < kCount; ++i) tooFew.push_back("Emport Failed : " + TinyName(i) + ".quarv. Error Type: 3");
  const struct {
    std::uint64_t limit;
    std::vector<std::string> lines;
  } cases[] = {{5, AllSucceeded(kCount)}, {6, AllSucceeded(kCount)}, {8, AllSucceeded(kCount)}, {4, tooFew}};
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "2", "8"}) {
      test::ToolOptions options;
      options.env = {{"QUARV_JOBS", jobs}};
      options.descriptorLimit = c.limit;
      const test::ToolRun run = test::RunTool({dir.path().string()}, options);
      EXPECT_EQ(run.out, Lines(c.lines)) << "ulimit -n " << c.limit << ", QUARV_JOBS=" << jobs;
      EXPECT_EQ(run.exitCode, 0) << run.err;
    }
  }
}

// The path length limit (4095 bytes) with a short output name: the
// temporary name, where one is needed, is no longer than the output's.
TEST(Outputs, AShortNameAtTheLengthLimitExports) {
  for (const Files files : {Files::kNamed, Files::kReplacing}) {
    TempDir dir;
    const std::string name = "a.quarv";
    const std::string folder = test::FolderOfLength(dir.path(), 4095 - 1 - name.size());
    const std::string input = folder + "/" + name;
    ASSERT_EQ(input.size(), 4095u);
    test::WriteBytes(input, SmallDxt(Fill(1)));
    if (files == Files::kReplacing) test::WriteBytes(folder + "/a.dds", kOlder);
    test::ToolOptions options;
    options.refuseUnnamedFiles = files == Files::kNamed;
    EXPECT_EQ(test::RunTool({input}, options).out, Lines({"Emport Succeeded : " + input})) << Describe(files);
    EXPECT_EQ(test::ReadBytes(folder + "/a.dds"), test::ExpectedSmallDds(Fill(1)));
    EXPECT_EQ(test::ListNames(folder), (std::vector<std::string>{"a.dds", "a.quarv"}));
  }
}

// A symbolic link at the output's name is replaced like a missing file:
// the mode comes from the umask and the folder's permission decides, never
// the link's target, which stays as it was.
TEST(Outputs, ALinkAtTheOutputNameIsReplacedNotFollowed) {
  TempDir elsewhere;  // root's, as a system file's folder
  test::WriteBytes(elsewhere / "system.conf", kOlder);
  ASSERT_EQ(chmod((elsewhere / "system.conf").c_str(), 0644), 0);
  fs::create_directory(elsewhere / "open");
  ASSERT_EQ(chmod((elsewhere / "open").c_str(), 0777), 0);
  for (const char* target : {"system.conf", "open"}) {
    TempDir dir;
    test::WriteBytes(dir / "w.quarv", SmallDxt(Fill(2)));
    fs::create_symlink(elsewhere / target, dir.path() / "w.dds");
    test::GiveToToolUser(dir.path().string());
    test::GiveToToolUser(dir / "w.dds");
    test::ToolOptions options;
    options.unprivileged = true;
    const mode_t umaskBefore = umask(022);
    const test::ToolRun run = test::RunTool({dir / "w.quarv"}, options);
    umask(umaskBefore);
    EXPECT_EQ(run.out, Lines({"Emport Succeeded : " + (dir / "w.quarv")})) << target;
    struct stat info {};
    ASSERT_EQ(lstat((dir / "w.dds").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << target;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << target;
    EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedSmallDds(Fill(2)));
    EXPECT_EQ(test::ReadBytes(elsewhere / "system.conf"), kOlder);
    EXPECT_TRUE(fs::is_directory(elsewhere / "open"));
  }
}

// A new output is a file like any the user makes: 0666 less the umask.
TEST(Outputs, AFreshOutputTakesItsModeFromTheUmask) {
  for (const Files files : {Files::kUnnamed, Files::kNamed}) {
    for (const mode_t mask : {022, 002, 077, 0}) {
      TempDir dir;
      test::WriteBytes(dir / "w.quarv", SmallDxt(Fill(3)));
      test::ToolOptions options;
      options.refuseUnnamedFiles = files == Files::kNamed;
      const mode_t umaskBefore = umask(mask);
      const test::ToolRun run = test::RunTool({dir / "w.quarv"}, options);
      umask(umaskBefore);
      ASSERT_EQ(run.out, Lines({"Emport Succeeded : " + (dir / "w.quarv")}));
      struct stat info {};
      ASSERT_EQ(stat((dir / "w.dds").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << Describe(files) << ", umask " << std::oct << mask;
    }
  }
}

// `nohup tool folder`: SIGHUP stays ignored, and a hangup mid-export
// changes nothing.
TEST(Outputs, AnIgnoredHangupChangesNothing) {
  TempDir dir;
  const std::uint32_t side = 2048;
  test::WriteBytes(dir / "big.quarv", BuildAsset(MakeSpec("RGBA8", 300, side, side, Bytes(side * side * 4, 7))));
  test::ToolOptions options;
  options.ignoreHangup = true;
  const test::StartedTool tool = test::StartTool({dir / "big.quarv"}, options);
  const bool writing = test::WaitWhileRunning(tool.pid, [&] { return test::HoldsUnnamedFileIn(tool.pid, dir.path()); });
  if (writing) kill(tool.pid, SIGHUP);
  const test::ToolRun run = test::FinishTool(tool);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Lines({"Emport Succeeded : " + (dir / "big.quarv")}));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"big.png", "big.quarv"}));
}

// Where the system will not copy between the two files (across file
// systems, or a file system without the call), the bytes are copied by
// hand, exactly.
TEST(Outputs, WhereTheSystemCannotCopyThePayloadIsCopiedByHand) {
  const Bytes payload = testkit::Noise(1 << 20 | 96, 11);
  for (const int answer : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, 0}) {
    TempDir dir;
    test::WriteBytes(dir / "w.quarv", BuildAsset(MakeSpec("DXT5", 300, 512, 512, payload)));
    test::ToolOptions options;
    options.kernelCopyAnswer = answer;
    EXPECT_EQ(test::RunTool({dir / "w.quarv"}, options).out, Lines({"Emport Succeeded : " + (dir / "w.quarv")}))
        << answer;
    EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedDds("DXT5", payload, 512, 512)) << answer;
  }
}

// The system's copy stops part-way (its pipe refuses a large piece, and the
// direct copy is refused): the rest is copied by hand from where it stopped,
// exactly.
TEST(Outputs, WhatTheSystemCopiedPartWayIsFinishedByHand) {
  Bytes payload(6 << 20);
  std::uint32_t seed = 5;
  for (auto& b : payload) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  TempDir dir;
  test::WriteBytes(dir / "w.quarv", BuildAsset(MakeSpec("DXT5", 300, 2048, 3072, payload)));
  test::ToolOptions options;
  options.kernelCopyAnswer = EXDEV;
  options.spliceRefusedFrom = 512 * 1024;  // past the first fill of the pipe
  EXPECT_EQ(test::RunTool({dir / "w.quarv"}, options).out, Lines({"Emport Succeeded : " + (dir / "w.quarv")}));
  EXPECT_EQ(test::ReadBytes(dir / "w.dds"), test::ExpectedDds("DXT5", payload, 2048, 3072));
}

// The asset ends (it shrank, or its reads stop) while its payload is being
// copied: not the texture its header promised, so type 2, and the older
// output stays.
TEST(Outputs, AnAssetThatEndsDuringThePayloadIsNotRecognized) {
  TempDir dir;
  test::WriteBytes(dir / "w.quarv", BuildAsset(MakeSpec("DXT5", 300, 512, 512, Bytes(1 << 20, 5))));
  test::WriteBytes(dir / "w.dds", kOlder);
  test::ToolOptions options;
  options.kernelCopyAnswer = 0;     // the system's copy finds the end at once
  options.readsEndAt = 512 * 1024;  // and so does reading, half-way through
  EXPECT_EQ(test::RunTool({dir / "w.quarv"}, options).out,
            Lines({"Emport Failed : " + (dir / "w.quarv") + ". Error Type: 2"}));
  EXPECT_EQ(test::ReadBytes(dir / "w.dds"), kOlder);
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"w.dds", "w.quarv"}));
}

// Three entries that write one output, the middle one slow to write, three
// workers: the last one's file stays, as in a one-at-a-time run.
TEST(Ordering, ThreeEntriesWritingOneOutputKeepTheLast) {
  TempDir dir;
  test::WriteBytes(dir / "wall.dds.quarv", SmallDxt(Fill(1)));
  test::WriteBytes(dir / "wall.ddsx.quarv", BuildAsset(MakeSpec("DXT1", 300, 8192, 8192, Bytes(32 << 20, 9))));
  test::WriteBytes(dir / "wall.quarv", SmallDxt(Fill(3)));
  for (int round = 0; round < 3; ++round) {
    test::ToolOptions options;
    options.env = {{"QUARV_JOBS", "3"}};
    const test::ToolRun run = test::RunTool({dir.path().string()}, options);
    EXPECT_EQ(run.out, Lines({"Emport Succeeded : wall.dds.quarv", "Emport Succeeded : wall.ddsx.quarv",
                              "Emport Succeeded : wall.quarv"}));
    EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), test::ExpectedSmallDds(Fill(3))) << "round " << round;
    fs::remove(dir / "wall.dds");
  }
}

// The most threads the tool had at once, sampled while it runs.
int PeakThreads(const test::StartedTool& tool) {
  int peak = 0;
  const std::string status = "/proc/" + std::to_string(tool.pid) + "/status";
  test::WaitWhileRunning(tool.pid, [&] {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Threads:", 0) == 0) peak = std::max(peak, std::atoi(line.c_str() + 8));
    }
    return false;
  });
  return peak;
}

// How many exports run at once, seen as the tool's threads: a slow first
// entry and 70 more that each wait for the one before (they share an
// output), so every worker takes one and waits while the first runs.
TEST(Ordering, TheWorkerCountFollowsQuarvJobs) {
  TempDir dir;
  const std::uint32_t side = 1024;
  test::WriteBytes(dir / "w.dds.quarv", BuildAsset(MakeSpec("RGBA8", 300, side, side, Bytes(side * side * 4, 3))));
  for (int i = 0; i < 70; ++i) {
    test::WriteBytes(dir / ("w.dds" + std::to_string(100 + i) + ".quarv"), SmallDxt(Fill(static_cast<std::size_t>(i))));
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int processors = std::min(CPU_COUNT(&set), 64);
  const std::string notANumber = std::to_string(processors + 1) + "x";  // never taken as processors + 1
  const struct {
    const char* jobs;  // nullptr: unset
    int workers;
  } cases[] = {{"1", 1},
               {"4", 4},
               {notANumber.c_str(), processors},
               {"0", processors},
               {"-1", processors},
               {"65", 64},
               {"999999999999", 64},
               {"", processors},
               {nullptr, processors}};
  int base = 0;  // the threads of a one-worker run (a sanitizer may add its own)
  for (const auto& c : cases) {
    test::ToolOptions options;
    if (c.jobs != nullptr) options.env = {{"QUARV_JOBS", c.jobs}};
    const test::StartedTool tool = test::StartTool({dir.path().string()}, options);
    const int threads = PeakThreads(tool);
    EXPECT_EQ(test::FinishTool(tool).exitCode, 0);
    if (base == 0) base = threads;
    EXPECT_EQ(threads - base + 1, c.workers) << "QUARV_JOBS=" << (c.jobs ? c.jobs : "(unset)");
  }
}

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> Shell(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A FAT or exFAT image made and mounted by the test through FUSE (the
// machine's kernel may have neither file system), as a USB drive is mounted
// for everyone: owned by root, writable by all. Unmounted and removed at the
// end, whatever the test did.
class DriveMount {
 public:
  explicit DriveMount(const std::string& type) {
    if (!test::RunningAsRoot()) {
      reason_ = "mounting an image needs root";
      return;
    }
    const std::string image = (image_.path() / "drive.img").string();
    mountPoint_ = (image_.path() / "mnt").string();
    fs::create_directory(mountPoint_);
    const bool fat = type == "fat";
    const std::string mkfs = fat ? "mkfs.vfat" : "mkfs.exfat";
    const std::string mounter = fat ? "fusefat" : "mount.exfat-fuse";
    if (!Shell("command -v " + mkfs + " && command -v " + mounter) || !Shell("test -e /dev/fuse")) {
      reason_ = "no " + mkfs + ", " + mounter + " or /dev/fuse here";
      return;
    }
    if (!Shell("truncate -s 64M " + image + " && " + mkfs + " " + image)) {
      reason_ = mkfs + " failed";
      return;
    }
    std::string device = image;
    if (!fat) {  // exFAT's FUSE driver wants a block device
      const auto loop = Shell("losetup -f --show " + image);
      if (!loop) {
        reason_ = "no loop device for the exFAT image";
        return;
      }
      device = loop_ = *loop;
    }
    const std::string options = fat ? "rw+,umask=000,allow_other" : "umask=000,allow_other";
    if (!Shell(mounter + " -o " + options + " " + device + " " + mountPoint_ + " >/dev/null")) {
      reason_ = "this machine cannot mount the " + type + " image with " + mounter;
      return;
    }
    mounted_ = true;
  }
  ~DriveMount() {
    if (mounted_) Shell("umount " + mountPoint_ + " || umount -l " + mountPoint_);
    if (!loop_.empty()) Shell("losetup -d " + loop_);
  }
  DriveMount(const DriveMount&) = delete;
  DriveMount& operator=(const DriveMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  const std::string& path() const { return mountPoint_; }

 private:
  TempDir image_;
  std::string mountPoint_;
  std::string loop_;
  std::string reason_;
  bool mounted_ = false;
};

// Where names that differ only in case are one file, two entries writing
// that file keep the later one's, as a one-at-a-time run does: the earlier
// one is slow to write, and two workers run.
TEST(Drives, OnACaseInsensitiveDriveTheLaterEntryStillWins) {
  const struct {
    const char* type;
    const char* first;   // large, earlier in byte order
    const char* second;  // small, its file must stay
  } cases[] = {
      {"fat", "A.dds.quarv", "a.quarv"},
      {"exfat", "A.dds.quarv", "a.quarv"},
      {"exfat", "\xC3\x84.dds.quarv", "\xC3\xA4.quarv"},                  // Ä, ä
      {"exfat", "\xCE\xA9\xD0\x96.dds.quarv", "\xCF\x89\xD0\xB6.quarv"},  // ΩЖ, ωж
  };
  for (const auto& c : cases) {
    DriveMount drive(c.type);
    if (!drive.mounted()) GTEST_SKIP() << drive.reason();
    test::WriteBytes(test::U8Path(drive / c.first), BuildAsset(MakeSpec("DXT1", 300, 2048, 2048, Bytes(2 << 20, 9))));
    test::WriteBytes(test::U8Path(drive / c.second), SmallDxt(Fill(4)));
    std::string output = c.second;
    output.replace(output.size() - 6, 6, ".dds");
    for (int round = 0; round < 4; ++round) {
      test::ToolOptions options;
      options.env = {{"QUARV_JOBS", "2"}};
      const test::ToolRun run = test::RunTool({drive.path()}, options);
      EXPECT_EQ(run.out,
                Lines({std::string("Emport Succeeded : ") + c.first, std::string("Emport Succeeded : ") + c.second}));
      EXPECT_EQ(test::ReadBytes(test::U8Path(drive / output)), test::ExpectedSmallDds(Fill(4)))
          << c.type << ": " << c.second << "'s file must stay";
    }
  }
}

// FAT drives refuse to change a file's mode (fusefat: ENOSYS; exFAT, to a
// user who does not own the file: EPERM): re-exporting there succeeds all
// the same.
TEST(Drives, ReExportingWhereModesCannotChange) {
  for (const char* type : {"fat", "exfat"}) {
    DriveMount drive(type);
    if (!drive.mounted()) GTEST_SKIP() << drive.reason();
    test::WriteBytes(drive / "w.quarv", SmallDxt(Fill(5)));
    test::ToolOptions options;
    options.unprivileged = true;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(test::RunTool({drive / "w.quarv"}, options).out, Lines({"Emport Succeeded : " + (drive / "w.quarv")}))
          << type << ", export " << round + 1;
      EXPECT_EQ(test::ReadBytes(drive / "w.dds"), test::ExpectedSmallDds(Fill(5))) << type;
    }
    EXPECT_EQ(test::ListNames(drive.path()), (std::vector<std::string>{"w.dds", "w.quarv"})) << type;
  }
}
#endif

}  // namespace
}  // namespace quarv::test
