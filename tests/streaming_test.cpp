// The walk hands its assets to the batch as it finds them: through the
// built quarv, the order and outcome of a whole run (collisions inside a
// folder, across PATHs far apart, in a list), a signal while the walk still
// goes on, and a folder that cannot be listed met after the first exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

std::uint8_t Fill(std::size_t i) { return static_cast<std::uint8_t>(i * 5 + 3); }

// n0000.quarv ... in `folder`, `count` of them, filled from `first` on.
void WriteMany(const TempDir& dir, const std::string& folder, std::size_t count, std::size_t first = 0) {
  fs::create_directories(dir.path() / folder);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/n%05zu.quarv", i);
    test::WriteBytes(dir / (folder + name), SmallDxt(Fill(first + i)));
  }
}

std::vector<std::string> ManyInputs(const std::string& folder, std::size_t count) {
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/n%05zu.quarv", i);
    inputs.push_back(test::Native(folder + name));
  }
  return inputs;
}

struct Line {
  std::string input, status, problem, other;
};

std::vector<Line> AssetLines(const std::string& out) {
  std::vector<Line> lines;
  for (const nlohmann::json& object : JsonLines(out)) {
    if (object.contains("summary")) continue;
    Line line{object.at("input").get<std::string>(), object.at("status").get<std::string>(), "", ""};
    if (!object.at("problem").is_null()) line.problem = object.at("problem").get<std::string>();
    if (object.contains("other_input")) line.other = object.at("other_input").get<std::string>();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> InputsOf(const std::vector<Line>& lines) {
  std::vector<std::string> inputs;
  for (const Line& line : lines) inputs.push_back(line.input);
  return inputs;
}

[[maybe_unused]] const Line* Find(const std::vector<Line>& lines, const std::string& input, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].input == input) return &lines[i];
  }
  return nullptr;
}

// Two PATHs whose outputs meet, and names that meet inside one folder: each
// folder's files before its subfolders, the PATHs in turn, the later file of
// a folder kept and an asset of another folder refused, the earlier one
// named, whatever the number of workers. The two that meet across PATHs lie
// more than the walk and the batch hold apart, and differ only in case (one
// file where the file system ignores case, and taken for one everywhere).
TEST(Streaming, TheWalkKeepsItsOrderAndEveryCollisionsOutcome) {
  TempDir dir;
  fs::create_directories(dir.path() / "one/a");
  fs::create_directories(dir.path() / "one/Sub");
  test::WriteBytes(dir / "one/a/wall.dds.quarv", SmallDxt(201));
  test::WriteBytes(dir / "one/a/wall.quarv", SmallDxt(202));
  WriteMany(dir, "one/b", 1500);
  WriteMany(dir, "one/b/deep", 700, 1500);
  test::WriteBytes(dir / "one/Sub/w.quarv", SmallDxt(203));
  test::WriteBytes(dir / "one/top.quarv", SmallDxt(204));
  fs::create_directories(dir.path() / "two/sub");
  test::WriteBytes(dir / "two/sub/W.quarv", SmallDxt(205));
  test::WriteBytes(dir / "two/top.quarv", SmallDxt(206));

  // As a one-at-a-time walk of the same tree names them.
  std::vector<std::string> expected = {test::Native("one/top.quarv"), test::Native("one/Sub/w.quarv"),
                                       test::Native("one/a/wall.dds.quarv"), test::Native("one/a/wall.quarv")};
  for (const std::string& input : ManyInputs("one/b", 1500)) expected.push_back(input);
  for (const std::string& input : ManyInputs("one/b/deep", 700)) expected.push_back(input);
  expected.push_back(test::Native("two/top.quarv"));
  expected.push_back(test::Native("two/sub/W.quarv"));

  std::string first;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir.path() / "out");
    const test::ToolRun run =
        test::RunQuarv({"export", "-r", "--json", "-j", jobs, "-o", "out", "one", "two"}, InFolder(dir));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Line> lines = AssetLines(run.out);
    EXPECT_EQ(InputsOf(lines), expected);
    for (const Line& line : lines) {
      const bool refused = line.input == test::Native("two/sub/W.quarv") || line.input == test::Native("two/top.quarv");
      EXPECT_EQ(line.status, refused ? "failed" : "exported") << line.input;
      if (refused) {
        EXPECT_EQ(line.problem, "output_taken") << line.input;
        EXPECT_EQ(line.other, line.input == test::Native("two/top.quarv") ? test::Native("one/top.quarv")
                                                                          : test::Native("one/Sub/w.quarv"));
      }
    }
    EXPECT_EQ(test::ReadBytes(dir.path() / "out/a/wall.dds"), test::QuarvSmallDds(202));
    EXPECT_EQ(test::ReadBytes(dir.path() / "out/Sub/w.dds"), test::QuarvSmallDds(203));
    EXPECT_EQ(test::ReadBytes(dir.path() / "out/top.dds"), test::QuarvSmallDds(204));
    EXPECT_EQ(test::ReadBytes(dir.path() / "out/b/deep/n00699.dds"), test::QuarvSmallDds(Fill(2199)));
    // Refused: where case counts there is no such file, and where it does not
    // it is the earlier asset's.
    if (fs::exists(dir.path() / "out/sub/W.dds")) {
      EXPECT_EQ(test::ReadBytes(dir.path() / "out/sub/W.dds"), test::QuarvSmallDds(203));
    }
    // Both runs print the same lines, but for the time in the summary.
    std::string lines_only = run.out.substr(0, run.out.rfind("{\"summary\""));
    if (first.empty()) first = lines_only;
    EXPECT_EQ(lines_only, first);
  }
}

// A list whose paths meet in one output far apart: an asset of another
// folder is refused however far back the first one came, and the same asset
// listed again is exported again. The list from a file and from a pipe.
TEST(Streaming, AListKeepsItsCollisionsFarApart) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "c");
  test::WriteBytes(dir / "a/w.quarv", SmallDxt(1));
  test::WriteBytes(dir / "c/w.quarv", SmallDxt(2));
  WriteMany(dir, "b", 2500);
  std::string list = test::Native("a/w.quarv") + "\n";
  for (const std::string& input : ManyInputs("b", 2500)) list += input + "\n";
  list += test::Native("c/w.quarv") + "\n";
  for (const std::string& input : ManyInputs("b", 3)) list += input + "\n";
  list += test::Native("a/w.quarv") + "\n";
  test::WriteBytes(dir / "list.txt", Bytes(list.begin(), list.end()));
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "from a pipe" : "from a file");
    fs::remove_all(dir.path() / "out");
    test::ToolOptions options = InFolder(dir);
    if (piped) options.input = list;
    const test::ToolRun run =
        test::RunQuarv({"export", "--json", "-j", "8", "-o", "out", "--files-from", piped ? "-" : "list.txt"}, options);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Line> lines = AssetLines(run.out);
    ASSERT_EQ(lines.size(), 2506u);
    EXPECT_EQ(lines[0].status, "exported");
    EXPECT_EQ(lines[2501].input, test::Native("c/w.quarv"));
    EXPECT_EQ(lines[2501].problem, "output_taken");
    EXPECT_EQ(lines[2501].other, test::Native("a/w.quarv"));
    EXPECT_EQ(lines[2505].input, test::Native("a/w.quarv"));
    EXPECT_EQ(lines[2505].status, "exported");
    // b's files listed twice are of one folder: the later is exported again.
    EXPECT_EQ(lines[2502].status, "exported");
    EXPECT_EQ(test::ReadBytes(dir.path() / "out/w.dds"), test::QuarvSmallDds(1));
  }
}

#ifndef _WIN32

// A signal while the walk has most of the tree still to find: the lines
// printed are the first lines of a whole run, and the outputs whole. The
// walk runs at most two thousand assets ahead of the lines printed, so a
// run stopped with fewer lines than the tree less that many was stopped
// while the walk went on.
TEST(Streaming, AnInterruptWhileTheWalkGoesOn) {
  TempDir dir;
  constexpr std::size_t kFolders = 12, kEach = 800;
  std::vector<std::string> expected;
  for (std::size_t f = 0; f < kFolders; ++f) {
    const std::string folder = "tex/f" + std::to_string(10 + f);
    WriteMany(dir, folder, kEach, f * kEach);
    for (const std::string& input : ManyInputs(folder, kEach)) expected.push_back(input);
  }
  int stopped = 0;
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(dir.path() / "out");
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    test::ToolOptions options = InFolder(dir);
    options.outputTo = ends[1];
    options.executable = QUARV_CLI_EXE;
    const test::StartedTool tool = test::StartTool({"export", "-r", "--json", "-o", "out", "tex"}, options);
    close(ends[1]);
    std::string out;
    char buffer[4096];
    // The first lines, then the signal.
    while (std::count(out.begin(), out.end(), '\n') < 1 + round * 50) {
      const ssize_t n = read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    kill(tool.pid, SIGINT);
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    const test::ToolRun run = test::FinishTool(tool);
    const std::vector<Line> lines = AssetLines(out.substr(0, out.rfind('\n') + 1));
    if (run.exitCode == 128 + SIGINT) ++stopped;
    EXPECT_TRUE(run.exitCode == 128 + SIGINT || run.exitCode == 0) << run.exitCode << run.err;
    if (run.exitCode == 128 + SIGINT) {
      EXPECT_LT(lines.size(), expected.size() - 2 * 1024) << "the walk had ended before the signal";
    }
    std::vector<std::string> inputs = InputsOf(lines);
    ASSERT_LE(inputs.size(), expected.size());
    EXPECT_TRUE(std::equal(inputs.begin(), inputs.end(), expected.begin()));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "out")) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name.rfind(".~q", 0), 0u) << entry.path();
      if (!entry.is_regular_file()) continue;
      // out/f1F/nNNNNN.dds holds asset N of folder F.
      const std::size_t n = std::stoul(name.substr(1, 5));
      const std::size_t folder = std::stoul(entry.path().parent_path().filename().string().substr(1)) - 10;
      EXPECT_EQ(test::ReadBytes(entry.path()), test::QuarvSmallDds(Fill(folder * kEach + n))) << entry.path();
    }
  }
  EXPECT_GT(stopped, 0) << "every run had ended before its signal";
}

// A folder this user may not list, met once the exports before it are
// done: its line comes in its place, the walk goes on past it, the run
// fails.
TEST(Streaming, AnUnlistableFolderMetAfterTheFirstExports) {
  TempDir dir;
  WriteMany(dir, "tex/a", 1500);
  WriteMany(dir, "tex/b", 2);
  WriteMany(dir, "tex/c", 3);
  fs::create_directories(dir.path() / "out");
  test::GiveToToolUser(dir.path().string());
  test::GiveToToolUser(dir / "out");
  ASSERT_EQ(chmod((dir / "tex/b").c_str(), 0), 0);
  test::ToolOptions options = InFolder(dir);
  options.unprivileged = true;  // root lists anything
  const test::ToolRun run = test::RunQuarv({"export", "-r", "--json", "-j", "8", "-o", "out", "tex"}, options);
  chmod((dir / "tex/b").c_str(), 0755);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  std::vector<std::string> expected = ManyInputs("tex/a", 1500);
  expected.push_back(test::Native("tex/b"));
  for (const std::string& input : ManyInputs("tex/c", 3)) expected.push_back(input);
  const std::vector<Line> lines = AssetLines(run.out);
  EXPECT_EQ(InputsOf(lines), expected);
  for (const Line& line : lines) {
    EXPECT_EQ(line.status, line.input == test::Native("tex/b") ? "failed" : "exported") << line.input;
  }
  if (const Line* b = Find(lines, test::Native("tex/b"))) {
    EXPECT_EQ(b->problem, "unlistable_folder");
  }
  EXPECT_EQ(test::ReadBytes(dir.path() / "out/c/n00002.dds"), test::QuarvSmallDds(Fill(2)));
}

#endif

}  // namespace
}  // namespace quarv::test
