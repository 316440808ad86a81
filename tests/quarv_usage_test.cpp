// quarv's command line at its edges, through the built executable: "--"
// wherever it stands, clusters of short options, empty values, -j's one
// rule, and --files-from lists (NUL bytes, newlines in names, and why a list
// could not be read).
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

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
    const test::ToolRun run = test::RunQuarv(c.args, InFolder(dir));
    if (c.error.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(AssetInputs(run.out), c.inputs);
    } else {
      ExpectUsageError(run, c.error);
    }
  }

  // A command line of paths alone means export, also after "--"; an
  // option's value may be "--" itself.
  test::ToolRun run = test::RunQuarv({"--", "-y.quarv"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadBytes(dir / "-y.dds"), test::QuarvDds("DXT1", Bytes(16, 2)));
  run = test::RunQuarv({"export", "-qo", "--", "--", "a.quarv"}, InFolder(dir));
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
    ExpectUsageError(test::RunQuarv(c.args, InFolder(dir)), c.error);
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
    const test::ToolRun run = test::RunQuarv({"export", "-n", "-j", jobs, "a.quarv"}, InFolder(dir));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  for (const char* jobs : {"0", "000", "abc", "-3", "+4", "4x", " 4", "1.5", ""}) {
    SCOPED_TRACE(jobs);
    ExpectUsageError(test::RunQuarv({"export", "-n", "-j", jobs, "a.quarv"}, InFolder(dir)),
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
    ExpectUsageError(test::RunQuarv({"export", "--files-from", "list", "-o", "out", "a.quarv"}, InFolder(dir)),
                     "quarv: list" + message);
    test::ToolOptions fromInput = InFolder(dir);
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

// How a command line starts: options before the paths mean export as paths
// alone do, `help` is a command, and a word that names nothing but reads
// like a mistyped command gets the command it was meant to be. A path of
// that spelling that exists is a path.
TEST(QuarvUsage, HowACommandLineStarts) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "tex/sub");
  test::WriteBytes(dir / "tex/sub/a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "expo", SmallDxt(2));  // an asset, whatever its name
  const std::string a = test::Native("tex/sub/a.quarv");
  const QuarvCase cases[] = {
      {{"-r", "-n", "tex"}, 0, "would export " + a + " -> " + test::Native("tex/sub/a.dds"), ""},
      {{"-rn", "--json", "tex"}, 0, "\"status\":\"would_export\"", ""},
      {{"--dry-run", "expo"}, 0, "would export expo -> expo.dds", ""},
      {{"expo", "-n"}, 0, "would export expo -> expo.dds", ""},
      {{"-v"}, 0, "quarv 1.0", ""},
      {{"--version"}, 0, "quarv 1.0", ""},
      {{"help"}, 0, "help [COMMAND]", ""},
      {{"help", "export"}, 0, "Usage: quarv export", ""},
      {{"help", "info"}, 0, "Usage: quarv info", ""},
      {{"help", "nope"}, 2, "", "quarv: help: no command \"nope\" (the commands: export, info, import, gallery)"},
      {{"expor", "x"}, 2, "", "quarv: expor: no such command, file or folder; did you mean export?"},
      {{"exprot", "-r", "tex"}, 2, "", "did you mean export?"},
      {{"inof", "tex"}, 2, "", "quarv: inof: no such command, file or folder; did you mean info?"},
      {{"hepl"}, 2, "", "did you mean help?"},
      {{"texture"}, 2, "", "quarv: texture: no such file or folder"},  // nothing near a command
      {{"export", "-v", "tex"}, 2, "", "quarv: -v: no such option of quarv export (quarv help export lists them)"},
      {{"-x", "tex"}, 2, "", "quarv: -x: no such option of quarv export"},
      {{}, 2, "", "quarv: no command and no PATH"},
  };
  for (const QuarvCase& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    ExpectQuarvCase(c, dir, true);
  }
  EXPECT_FALSE(test::fs::exists(dir.path() / "tex/sub/a.dds"));  // every export above was a dry run
}

// Each command's help: its options in groups, examples, the exit statuses;
// `quarv help COMMAND` is `quarv COMMAND --help`. info writes nothing, and
// its help says so of -o.
TEST(QuarvUsage, EachCommandsHelpHasGroupsExamplesAndExitStatuses) {
  for (const char* command : {"export", "info"}) {
    SCOPED_TRACE(command);
    test::ToolRun help = test::RunQuarv({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(test::RunQuarv({"help", command}).out, help.out);
    // Windows ends every line of it with CR LF.
    help.out.erase(std::remove(help.out.begin(), help.out.end(), '\r'), help.out.end());
    for (const char* part : {"Input:", "Report:", "Run:", "Examples:\n  quarv ", "Exit status:\n  0  ", "\n  1  ",
                             "\n  2  ", "-R,--relative", "--progress", "--no-progress"}) {
      EXPECT_NE(help.out.find(part), std::string::npos) << part << " in\n" << help.out;
    }
    const std::string_view text = help.out;
    const std::size_t o = text.find("-o,--output DIR");
    ASSERT_NE(o, std::string::npos);
    const std::string_view oLine = text.substr(o, text.find('\n', o) - o);
    if (std::string(command) == "info") {
      EXPECT_NE(help.out.find("Output names (nothing is written):"), std::string::npos) << help.out;
      EXPECT_EQ(oLine.find("Write"), std::string::npos) << oLine;
      EXPECT_EQ(help.out.find("--update"), std::string::npos);
    } else {
      EXPECT_NE(oLine.find("Write under DIR"), std::string::npos) << oLine;
      EXPECT_NE(help.out.find("--update"), std::string::npos);
    }
  }
  const test::ToolRun program = test::RunQuarv({"help"});
  EXPECT_EQ(program.out, test::RunQuarv({"--help"}).out);
  for (const char* part : {"export", "info", "help [COMMAND]", "means export", "Examples:"}) {
    EXPECT_NE(program.out.find(part), std::string::npos) << part;
  }
}

// Nothing to do is no error: a list with no name in it (a quiet day of
// `find -newer | quarv`) is a run that exported nothing, summary and exit 0
// in either report. A PATH that holds no asset stays an error, and names -r
// when its folder has subfolders.
TEST(QuarvUsage, AnEmptyListIsNothingToDo) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "flat");
  test::fs::create_directories(dir.path() / "tree/sub");
  test::WriteBytes(dir / "tree/sub/a.quarv", SmallDxt(1));
  const std::string nothing = "0 exported, 0 skipped, 0 failed in ";
  struct Case {
    std::vector<std::string> args;
    std::string list;  // standard input
    int exitCode;
    std::string inOut;  // the start of standard output
    std::string err;    // all of standard error
  } cases[] = {
      {{"export", "--files-from", "-", "-0"}, "", 0, nothing, ""},
      {{"export", "--files-from", "-"}, "", 0, nothing, ""},
      {{"export", "--files-from", "-"}, "\n\r\n\n", 0, nothing, ""},  // empty lines name nothing
      {{"--files-from", "-", "-0", "-R", "-o", "out"}, "", 0, nothing, ""},
      {{"info", "--files-from", "-", "-0"}, "", 0, "0 found, 0 failed in ", ""},
      {{"export", "-q", "--files-from", "-"}, "", 0, nothing, ""},
      {{"export", "flat"}, "", 2, "", "quarv: no asset found\n"},
      {{"export", "--files-from", "-"}, "flat\n", 2, "", "quarv: no asset found\n"},
      {{"export", "tree"}, "", 2, "", "quarv: no asset found (tree has subfolders: -r walks them too)\n"},
      {{"info", "flat", "tree"}, "", 2, "", "quarv: no asset found (tree has subfolders: -r walks them too)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args) + " <<< " + testing::PrintToString(c.list));
    for (const bool json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json) args.push_back("--json");
      test::ToolOptions options = InFolder(dir);
      options.input = c.list;
      const test::ToolRun run = test::RunQuarv(args, options);
      EXPECT_EQ(run.exitCode, c.exitCode);
      EXPECT_EQ(test::OutputLines(run.err), test::OutputLines(c.err));
      if (c.exitCode != 0) {
        EXPECT_EQ(run.out, "");
      } else if (json) {
        const std::vector<nlohmann::json> objects = test::JsonLines(run.out);
        ASSERT_EQ(objects.size(), 1u) << run.out;
        EXPECT_EQ(objects[0].at("type"), "summary");
        EXPECT_EQ(objects[0].at("version"), 2);
        EXPECT_EQ(objects[0].at("assets"), 0);
        EXPECT_EQ(objects[0].at("failed"), 0);
      } else {
        EXPECT_EQ(test::OutputLines(run.out).size(), 1u) << run.out;
        EXPECT_EQ(run.out.rfind(c.inOut, 0), 0u) << run.out;
      }
    }
  }
  EXPECT_FALSE(test::fs::exists(dir.path() / "out"));
}

// An -o that can never be a folder (a file, or a path through one) is one
// usage error before anything is read or written, for both commands.
TEST(QuarvUsage, OutputThatIsAFileIsOneUsageError) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "b.quarv", SmallDxt(2));
  test::WriteBytes(dir / "README.md", Bytes{'h', 'i'});
  const std::string file = "quarv: -o README.md: a file, not a folder: give a folder (it is made if missing)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // all of standard error
  } cases[] = {
      {{"export", "-o", "README.md", "a.quarv", "b.quarv"}, file},
      {{"-o", "README.md", "--json", "a.quarv", "b.quarv"}, file},
      {{"info", "a.quarv", "-o", "README.md"}, file},
      {{"export", "-o", test::Native("README.md/out/deep"), "a.quarv"},
       "quarv: -o " + test::Native("README.md/out/deep") + ": README.md is a file, so no folder can be made there\n"},
      {{"export", "-R", "-o", test::Native("README.md/"), "a.quarv"},
       "quarv: -o " + test::Native("README.md/") + ": a file, not a folder: give a folder (it is made if missing)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const test::ToolRun run = test::RunQuarv(c.args, InFolder(dir));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::OutputLines(run.err), test::OutputLines(c.err));  // one line
  }
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"README.md", "a.quarv", "b.quarv"}));
}

// -R keeps each PATH's own folders under -o, as cp --parents and rsync -R
// do: a list from find gives the tree it names, not its files side by side.
// The path loses its root, "." and the folders its ".." take back, so that
// every output lies under -o. Without -R a file PATH still goes to DIR under
// its name alone, as scripts written for that expect.
TEST(QuarvUsage, RelativeKeepsEachPathsFoldersUnderTheOutput) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "tex/walls/old");
  test::fs::create_directories(dir.path() / "tex/floors");
  test::WriteBytes(dir / "tex/walls/brick.quarv", SmallDxt(1));
  test::WriteBytes(dir / "tex/walls/old/moss.quarv", SmallDxt(2));
  test::WriteBytes(dir / "tex/floors/stone.quarv", SmallDxt(3));
  const std::string absolute = test::Utf8(dir.path() / "tex" / "floors" / "stone.quarv");
  const std::string absoluteKept = test::Utf8(test::fs::path(absolute).relative_path().parent_path());
  struct Case {
    std::vector<std::string> args;
    std::string list;                  // for --files-from -, one a line
    std::vector<std::string> outputs;  // under out/, '/' for the separator
  } cases[] = {
      {{"-R"}, "tex/walls/brick.quarv\ntex/floors/stone.quarv\n", {"tex/floors/stone.dds", "tex/walls/brick.dds"}},
      {{"--relative"}, "./tex/walls/old/moss.quarv\n", {"tex/walls/old/moss.dds"}},
      {{"-R"},
       "tex/walls/old/../brick.quarv\ntex/walls/old/../../floors/stone.quarv\n",
       {"tex/floors/stone.dds", "tex/walls/brick.dds"}},
      // A ".." with no folder before it to take back is dropped.
      {{"-R"},
       "../" + test::Utf8(dir.path().filename()) + "/tex/floors/stone.quarv\n",
       {test::Utf8(dir.path().filename()) + "/tex/floors/stone.dds"}},
      {{"-R", "-r", "tex/walls"}, "", {"tex/walls/brick.dds", "tex/walls/old/moss.dds"}},
      {{}, "tex/walls/brick.quarv\ntex/walls/old/moss.quarv\n", {"brick.dds", "moss.dds"}},
      {{"-r", "tex/walls"}, "", {"brick.dds", "old/moss.dds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args) + " <<< " + testing::PrintToString(c.list));
    test::fs::remove_all(dir.path() / "out");
    std::vector<std::string> args = {"export", "-q", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::ToolOptions options = InFolder(dir);
    if (!c.list.empty()) {
      args.insert(args.end(), {"--files-from", "-"});
      options.input = c.list;
    }
    const test::ToolRun run = test::RunQuarv(args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> written;
    for (const auto& entry : test::fs::recursive_directory_iterator(dir.path() / "out")) {
      if (entry.is_regular_file()) {
        std::string name = test::Utf8(entry.path().lexically_relative(dir.path() / "out"));
        std::replace(name.begin(), name.end(), '\\', '/');
        written.push_back(name);
      }
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.outputs);
  }
  // An absolute path is kept without its root.
  test::fs::remove_all(dir.path() / "out");
  const test::ToolRun run = test::RunQuarv({"export", "-q", "-R", "-o", "out", absolute}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(test::fs::exists(dir.path() / "out" / test::U8Path(absoluteKept) / "stone.dds")) << absoluteKept;
  ExpectUsageError(test::RunQuarv({"export", "-R", "a.quarv"}, InFolder(dir)),
                   "quarv: -R/--relative needs -o: it keeps each PATH's folders under the -o DIR");
}

// A list that is not there says so in the system's words on every
// platform (Windows' calls leave them in their last error, not in errno).
TEST(QuarvUsage, MissingListSaysWhyInTheSystemsWords) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  const test::ToolRun run = test::RunQuarv({"export", "-n", "--files-from", "missing", "a.quarv"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  const std::string said = "quarv: missing: the list could not be read: ";
  ASSERT_EQ(run.err.rfind(said, 0), 0u) << run.err;
  const std::vector<std::string> lines = test::OutputLines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_GT(lines[0].size(), said.size() + 3) << run.err;  // words, not a number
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
  test::ToolOptions options = InFolder(dir);
  options.input = "a.quarv\nb.quarv" + nul + "c.quarv\r" + nul + "\n" + nul + "b.quarv";
  const test::ToolRun run = test::RunQuarv({"info", "--json", "-0", "--files-from", "-"}, options);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "quarv: \n: no such file or folder\n");  // the name "\n", whole
  options.input = "a.quarv\nb.quarv" + nul + "c.quarv\r" + nul + "b.quarv";
  const test::ToolRun ok = test::RunQuarv({"info", "--json", "-0", "--files-from", "-"}, options);
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(AssetInputs(ok.out), (std::vector<std::string>{"a.quarv\nb.quarv", "c.quarv\r", "b.quarv"}));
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
    test::ToolOptions options = InFolder(dir);
    options.unprivileged = true;
    const test::ToolRun run = test::RunQuarv({"export", "-n", "--files-from", c.list, "a.quarv"}, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("quarv: ") + c.list + ": the list could not be read: " + c.why + "\n");
  }
}
#endif

}  // namespace
}  // namespace quarv::test
