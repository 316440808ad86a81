// quarv's command line at its edges, through the built executable: "--"
// wherever it stands, clusters of short options, empty values, -j's one
// rule, and --files-from lists (NUL bytes, newlines in names, and why a list
// could not be read).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "tests/test_util.h"

namespace quarv {
namespace {

using test::Bytes;
using test::TempDir;
using testkit::SmallDxt;

test::ToolOptions In(const TempDir& dir) {
  test::ToolOptions options;
  options.workDir = dir.path().string();
  return options;
}

// The "input" of each asset object of a --json run, in order.
std::vector<std::string> Inputs(const std::string& jsonText) {
  std::vector<std::string> inputs;
  std::size_t start = 0;
  while (start < jsonText.size()) {
    std::size_t end = jsonText.find('\n', start);
    if (end == std::string::npos) end = jsonText.size();
    const nlohmann::json object = nlohmann::json::parse(jsonText.substr(start, end - start));
    if (!object.contains("summary")) inputs.push_back(object.at("input").get<std::string>());
    start = end + 1;
  }
  return inputs;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "quarv";
  for (const std::string& arg : args) shown += " '" + arg + "'";
  return shown;
}

// A usage error: status 2, nothing on standard output, and standard error
// saying `message` after the program's name.
void ExpectUsageError(const test::ToolRun& run, const std::string& message) {
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("quarv: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

// "--" ends the options wherever it stands, the first one only; as the
// value of an option it is that value. A cluster of short options holds
// options only: a path that starts with "-" is not split into a flag and a
// mangled name.
TEST(QuarvUsage, DoubleDashEndsTheOptionsWhereverItStands) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "a");
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "-y.quarv", SmallDxt(2));
  test::WriteBytes(dir / "a/x.quarv", SmallDxt(3));
  test::WriteBytes(dir / "-r.quarv", SmallDxt(4));
  const std::string x = std::string("a") + platform::kSeparator + "x.quarv";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> inputs;  // of a run that succeeds
    std::string error;                // else: what standard error says
  } cases[] = {
      {{"info", "--json", "a.quarv", "--", "-y.quarv"}, {"a.quarv", "-y.quarv"}, ""},
      {{"info", "--json", "a.quarv", "--", "a/x.quarv"}, {"a.quarv", "a/x.quarv"}, ""},
      {{"info", "a.quarv", "--json", "-r", "--", "-r.quarv", "a"}, {"a.quarv", "-r.quarv", x}, ""},
      // After the first "--" every word is a path, options and "--" too.
      {{"info", "--json", "a.quarv", "--", "--json"}, {}, "quarv: --json: no such file or folder"},
      {{"info", "--json", "--", "a.quarv", "--", "-y.quarv"}, {}, "quarv: --: no such file or folder"},
      {{"info", "--", "-r", "a.quarv"}, {}, "quarv: -r: no such file or folder"},
      // A cluster with a letter that is no option is refused whole.
      {{"info", "-r.quarv"}, {}, "quarv: -r.quarv: no such option -. (a path that starts with - goes after --)"},
      {{"info", "-r5", "a.quarv"}, {}, "quarv: -r5: no such option -5"},
      {{"info", "-r-json", "a.quarv"}, {}, "quarv: -r-json: no such option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const test::ToolRun run = test::RunQuarv(c.args, In(dir));
    if (c.error.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(Inputs(run.out), c.inputs);
    } else {
      ExpectUsageError(run, c.error);
    }
  }

  // A command line of paths alone means export, also after "--"; an
  // option's value may be "--" itself.
  test::ToolRun run = test::RunQuarv({"--", "-y.quarv"}, In(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "-y.dds"), test::QuarvDds("DXT1", Bytes(16, 2)));
  run = test::RunQuarv({"export", "-qo", "--", "--", "a.quarv"}, In(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "--/a.dds"), test::QuarvDds("DXT1", Bytes(16, 1)));
}

// An empty -o or --files-from is refused as an empty PATH is, in each of its
// spellings; nothing is written.
TEST(QuarvUsage, EmptyValuesAreUsageErrors) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "e");
  test::WriteBytes(dir / "e/x.quarv", SmallDxt(1));
  test::WriteBytes(dir / "e/x.dds", Bytes{'o', 'l', 'd'});
  const std::string output = "-o/--output: an empty DIR names no folder";
  const std::string list = "--files-from: an empty FILE names no list (- reads standard input)";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"export", "-r", "-o", "", "e"}, output},
      {{"export", "-r", "--output", "", "e"}, output},
      {{"export", "-r", "--output=", "e"}, output},
      {{"export", "-ro", "", "e"}, output},
      {{"export", "--files-from", "", "e"}, list},
      {{"export", "--files-from=", "e"}, list},
      {{"info", "--files-from", "", "-0"}, list},
      {{"export", "e", "--jobs="}, "--jobs \"\": N must be a positive integer"},
      {{"export", "", "e"}, "an empty PATH: no such file or folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    ExpectUsageError(test::RunQuarv(c.args, In(dir)), c.error);
    EXPECT_EQ(test::ReadBytes(dir / "e/x.dds"), (Bytes{'o', 'l', 'd'}));
  }
}

// -j takes any positive integer, however large, and runs at most the
// platform's number at once; anything else is refused with the same rule the
// help gives.
TEST(QuarvUsage, JobsTakesAnyPositiveInteger) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  const std::string rule = "a positive integer; at most " + std::to_string(platform::MaxPendingFiles()) + " are used";
  for (const char* jobs : {"1", "64", "65", "007", "999999999999", "99999999999999999999999999999"}) {
    SCOPED_TRACE(jobs);
    const test::ToolRun run = test::RunQuarv({"export", "-n", "-j", jobs, "a.quarv"}, In(dir));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  for (const char* jobs : {"0", "000", "abc", "-3", "+4", "4x", " 4", "1.5", ""}) {
    SCOPED_TRACE(jobs);
    ExpectUsageError(test::RunQuarv({"export", "-n", "-j", jobs, "a.quarv"}, In(dir)),
                     std::string("quarv: --jobs \"") + jobs + "\": N must be " + rule);
  }
  const test::ToolRun help = test::RunQuarv({"export", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find(rule), std::string::npos) << help.out;
}

// A list with a NUL byte is a NUL-separated list given without -0: refused,
// naming -0, before anything is exported, and no name is cut at the NUL.
TEST(QuarvUsage, ListHoldingANulNeedsTheNullOption) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "b.quarv", SmallDxt(2));
  const std::string nul(1, '\0');
  const std::string message = ": the list holds NUL bytes: give -0 for a list separated by them";
  for (const std::string& list : {"a.quarv" + nul + "b.quarv" + nul, "a.quarv\nb" + nul + ".quarv\n", nul}) {
    SCOPED_TRACE(testing::PrintToString(list));
    test::WriteBytes(dir / "list", Bytes(list.begin(), list.end()));
    ExpectUsageError(test::RunQuarv({"export", "--files-from", "list", "-o", "out", "a.quarv"}, In(dir)),
                     "quarv: list" + message);
    test::ToolOptions fromInput = In(dir);
    fromInput.input = list;
    ExpectUsageError(test::RunQuarv({"export", "--files-from", "-", "-o", "out"}, fromInput), "quarv: -" + message);
    EXPECT_FALSE(test::fs::exists(dir.path() / "out"));
  }
}

// No argument can hold a NUL byte either (argv cannot on POSIX; a Windows
// command line is converted, so the parser checks for itself).
TEST(QuarvUsage, NoArgumentHoldsANul) {
  const std::string withNul = std::string("a.quarv") + '\0' + "b.quarv";
  const std::vector<std::vector<std::string>> commandLines = {
      {"quarv", "export", withNul},
      {"quarv", "export", "-o", withNul, "a.quarv"},
      {"quarv", "info", "--files-from", withNul},
      {"quarv", "export", "a.quarv", "--", withNul},
      {"quarv", withNul},
  };
  for (const std::vector<std::string>& args : commandLines) {
    SCOPED_TRACE(testing::PrintToString(args));
    cli::Options options;
    std::string text;
    EXPECT_EQ(cli::ParseOptions(args, options, text), cli::ParseStatus::kUsageError);
    EXPECT_EQ(text, "an argument holds a NUL byte");
  }
}

#ifndef _WIN32
// With -0 only NUL bytes end a name: newlines and CRs are part of it. Each
// name below would split at its newline into names that exist too.
TEST(QuarvUsage, NulSeparatedListIsSplitAtNulOnly) {
  TempDir dir;
  for (const char* name : {"a.quarv", "b.quarv", "a.quarv\nb.quarv", "c.quarv\r", "c.quarv"}) {
    test::WriteBytes(dir / name, SmallDxt(static_cast<std::uint8_t>(name[0])));
  }
  const std::string nul(1, '\0');
  test::ToolOptions options = In(dir);
  options.input = "a.quarv\nb.quarv" + nul + "c.quarv\r" + nul + "\n" + nul + "b.quarv";
  const test::ToolRun run = test::RunQuarv({"info", "--json", "-0", "--files-from", "-"}, options);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "quarv: \n: no such file or folder\n");  // the name "\n", whole
  options.input = "a.quarv\nb.quarv" + nul + "c.quarv\r" + nul + "b.quarv";
  const test::ToolRun ok = test::RunQuarv({"info", "--json", "-0", "--files-from", "-"}, options);
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(Inputs(ok.out), (std::vector<std::string>{"a.quarv\nb.quarv", "c.quarv\r", "b.quarv"}));
}

// A list that cannot be read says why in the system's words.
TEST(QuarvUsage, UnreadableListSaysWhy) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "locked", Bytes{'a', '.', 'q', 'u', 'a', 'r', 'v', '\n'});
  test::fs::permissions(dir / "locked", test::fs::perms::none);
  test::fs::create_directories(dir.path() / "folder");
  const struct {
    const char* list;
    const char* why;
  } cases[] = {
      {"missing", "No such file or directory"},
      {"folder", "Is a directory"},
      {"locked", "Permission denied"},  // as nobody: root reads it anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    test::ToolOptions options = In(dir);
    options.unprivileged = true;
    const test::ToolRun run = test::RunQuarv({"export", "-n", "--files-from", c.list, "a.quarv"}, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("quarv: ") + c.list + ": the list could not be read: " + c.why + "\n");
  }
}
#endif

}  // namespace
}  // namespace quarv
