// The second program, quarv, through its built executable: options and their
// errors, exit codes, the walk, output trees, -u, lists on standard input, the
// JSON Lines schema, and progress only on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/paths.h"
#include "tests/run_output.h"
#include "tests/test_util.h"

namespace quarv::test {
namespace {

TEST(Quarv, OptionsAndTheirErrors) {
  TempDir dir;
  test::WriteBytes(dir / "good.quarv", SmallDxt(1));
  test::WriteBytes(dir / "-dash.quarv", SmallDxt(2));
  test::WriteBytes(dir / "bad.quarv", Bytes(400, 0));
  test::fs::create_directories(dir.path() / "empty");
  const QuarvCase cases[] = {
      {{"--version"}, 0, "quarv 1.0", ""},
      {{"--help"}, 0, "export", ""},
      {{"export", "--help"}, 0, "--recursive", ""},
      {{"info", "-h"}, 0, "Usage: quarv info", ""},
      {{}, 2, "", "quarv: no command and no PATH"},
      {{"export"}, 2, "", "quarv: no PATH given"},
      {{"export", "--bogus", "good.quarv"}, 2, "", "--bogus"},
      {{"export", "-j", "0", "good.quarv"}, 2, "", "--jobs"},
      {{"export", "-j", "many", "good.quarv"}, 2, "", "--jobs"},
      {{"export", "-0", "good.quarv"}, 2, "", "needs --files-from"},
      {{"info", "-u", "good.quarv"}, 2, "", "-u"},
      {{"export", "missing.quarv", "good.quarv"}, 2, "", "quarv: missing.quarv: no such file or folder"},
      {{"export", "empty"}, 2, "", "quarv: no asset found"},
      {{"export", "", "good.quarv"}, 2, "", "quarv: an empty PATH: no such file or folder"},
      {{"export", "--files-from", "no-list"}, 2, "", "no-list: the list could not be read"},
      // Options after paths, "--" before a name that looks like one, and a
      // command line of paths alone (files dropped on the program).
      {{"export", "good.quarv", "-n", "-j", "2"}, 0, "would export good.quarv -> good.dds (DXT1, 8x4, DDS)", ""},
      {{"export", "-n", "--", "-dash.quarv"}, 0, "would export -dash.quarv -> -dash.dds", ""},
      {{"good.quarv", "--dry-run"}, 0, "1 would be exported, 0 skipped, 0 failed in ", ""},
      {{"export", "-n", "good.quarv", "bad.quarv"},
       1,
       "failed bad.quarv: not an asset: it does not start with \"QUAR\"",
       ""},
      {{"info", "bad.quarv"}, 1, "0 found, 1 failed in ", ""},
  };
  for (const QuarvCase& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    ExpectQuarvCase(c, dir, false);
  }
  EXPECT_FALSE(test::fs::exists(dir.path() / "good.dds"));  // every export above was a dry run
}

// a folder's own files (byte order) before its subfolders (byte order), at
// every depth; "*.quarv" of any case; other names and links to folders left.
TEST(Quarv, RecursiveWalkOrderAndOutputTree) {
  TempDir dir;
  // Names that differ in more than case, for Windows' sake; capitals sort
  // before small letters in both byte and UTF-16 order.
  for (const char* name : {"tree/b.quarv", "tree/C.QUARV", "tree/a.quarv", "tree/m.quarv", "tree/z/c.quarv",
                           "tree/m/d.quarv", "tree/m/n/e.quarv", "tree/m/notes.txt", "tree/x.quarv/f.quarv"}) {
    test::fs::create_directories((dir.path() / name).parent_path());
    // Each filled with its name's first letter.
    test::WriteBytes(dir / name, SmallDxt(static_cast<std::uint8_t>(test::fs::path(name).filename().string()[0])));
  }
  std::vector<std::string> recursive = {"tree/C.QUARV",   "tree/a.quarv",     "tree/b.quarv",         "tree/m.quarv",
                                        "tree/m/d.quarv", "tree/m/n/e.quarv", "tree/x.quarv/f.quarv", "tree/z/c.quarv"};
#ifndef _WIN32
  // A loop back to the top, and a link to a folder elsewhere in the tree.
  test::fs::create_directory_symlink("..", dir.path() / "tree/m/up");
  test::fs::create_directory_symlink("m", dir.path() / "tree/link");
#endif
  for (std::string& name : recursive) name = Native(name);
  const test::ToolRun deep = test::RunQuarv({"info", "--json", "-r", "tree"}, InFolder(dir));
  EXPECT_EQ(deep.exitCode, 0);
  EXPECT_EQ(AssetInputs(deep.out), recursive);
  const test::ToolRun flat = test::RunQuarv({"info", "--json", "tree/"}, InFolder(dir));
  EXPECT_EQ(AssetInputs(flat.out), std::vector<std::string>(recursive.begin(), recursive.begin() + 4));

  // -o keeps the tree below the PATH argument; a file argument's output
  // goes straight into the folder.
  const test::ToolRun exported =
      test::RunQuarv({"export", "-q", "-r", "tree", "tree/m/d.quarv", "--output", "out"}, InFolder(dir));
  EXPECT_EQ(exported.exitCode, 0) << exported.out << exported.err;
  EXPECT_EQ(OutputLines(exported.out).size(), 1u);  // -q: the summary only
  const Bytes expected = test::QuarvSmallDds('e');
  EXPECT_EQ(test::ReadBytes(dir.path() / "out/m/n/e.dds"), expected);
  EXPECT_EQ(test::ReadBytes(dir.path() / "out/d.dds"), test::QuarvSmallDds('d'));
  EXPECT_EQ(test::ReadBytes(dir.path() / "out/m/d.dds"), test::QuarvSmallDds('d'));
  EXPECT_TRUE(test::fs::exists(dir.path() / "out/x.quarv/f.dds"));
  EXPECT_TRUE(test::fs::exists(dir.path() / "out/C.dds"));  // ".QUARV" is replaced in any case
  EXPECT_TRUE(test::fs::exists(dir.path() / "out/z/c.dds"));
  EXPECT_FALSE(test::fs::exists(dir.path() / "tree/a.dds"));
}

// Two assets with one output under -o: the later one in walk order stays,
// however many run at once.
// From two folders, the later asset is refused: the earlier one's file stays.
TEST(Quarv, CollidingOutputsAcrossFoldersKeepTheEarlierAsset) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "a");
  test::fs::create_directories(dir.path() / "b");
  test::WriteBytes(dir / "a/w.quarv", SmallDxt(1));
  test::WriteBytes(dir / "b/w.quarv", SmallDxt(2));
  const struct {
    const char* first;
    const char* second;
    std::uint8_t kept;
  } cases[] = {{"a/w.quarv", "b/w.quarv", 1}, {"b/w.quarv", "a/w.quarv", 2}};
  for (const auto& c : cases) {
    const test::ToolRun run = test::RunQuarv({"export", "-j", "4", "-o", "out", c.first, c.second}, InFolder(dir));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(test::ReadBytes(dir.path() / "out/w.dds"), test::QuarvSmallDds(c.kept)) << c.second;
  }
}

TEST(Quarv, UpdateSkipsCurrentOutputsAndRedoesTouchedAssets) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "tex");
  test::WriteBytes(dir / "tex/a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "tex/b.quarv", SmallDxt(2));
  const std::vector<std::string> first = {"exported " + Native("tex/a.quarv -> out/a.dds (DXT1, 8x4, DDS, 144 bytes)"),
                                          "exported " + Native("tex/b.quarv -> out/b.dds (DXT1, 8x4, DDS, 144 bytes)")};
  test::ToolRun run = test::RunQuarv({"export", "-u", "-o", "out", "tex"}, InFolder(dir));
  std::vector<std::string> firstLines = OutputLines(run.out);
  ASSERT_EQ(firstLines.size(), 3u);
  firstLines.pop_back();
  EXPECT_EQ(firstLines, first);

  run = test::RunQuarv({"export", "-u", "-o", "out", "tex"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "skipped " + Native("tex/a.quarv -> out/a.dds (up to date)"));
  EXPECT_EQ(lines[2].rfind("0 exported, 2 skipped, 0 failed in ", 0), 0u) << lines[2];

  // The asset changes later than its output: exported again, and only it.
  test::WriteBytes(dir / "tex/b.quarv", SmallDxt(7));
  test::fs::last_write_time(dir.path() / "tex/b.quarv",
                            test::fs::last_write_time(dir.path() / "out/b.dds") + std::chrono::seconds(5));
  run = test::RunQuarv({"export", "--update", "--json", "-o", "out", "tex"}, InFolder(dir));
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]["status"], "skipped");
  EXPECT_EQ(objects[1]["status"], "exported");
  EXPECT_EQ(test::ReadBytes(dir.path() / "out/b.dds"), test::QuarvSmallDds(7));
}

// With one of the two outputs there the times alone decide, as make does;
// with both or neither the scan says which output is the asset's. An asset
// that is its own output is refused either way.
TEST(Quarv, UpdateDecidesByTimesWhenOneOutputExists) {
  const Bytes noTag = BuildAsset(MakeSpec("XXXX", 300, 8, 4, Bytes(16, 1)));
  struct Case {
    const char* what;
    std::string asset;  // the asset's name, beside its outputs
    Bytes bytes;
    std::vector<std::string> newerOutputs;
    int exitCode;
    std::string line;
    bool tagged;  // the JSON object names a tag
  } cases[] = {
      {"one output, asset unread", "a.quarv", noTag, {"a.dds"}, 0, "skipped a.quarv -> a.dds (up to date)", false},
      // A PNG alone may be a DXT texture's from -f png: the scan says whether
      // it is this format's output.
      {"a PNG alone: scanned", "a.quarv", noTag, {"a.png"}, 1, "failed a.quarv: no texture tag", false},
      {"a PNG alone, an RGBA8 texture",
       "a.quarv",
       BuildAsset(MakeSpec("RGBA8", 300, 2, 2, Bytes(16, 9))),
       {"a.png"},
       0,
       "skipped a.quarv -> a.png (up to date)",
       true},
      {"both: scanned", "a.quarv", noTag, {"a.dds", "a.png"}, 1, "failed a.quarv: no texture tag", false},
      {"both, a texture", "a.quarv", SmallDxt(1), {"a.dds", "a.png"}, 0, "skipped a.quarv -> a.dds (up to date)", true},
      {"its own output", "tex.dds", SmallDxt(1), {}, 1, "failed tex.dds: it would overwrite its own input", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::WriteBytes(dir / c.asset, c.bytes);
    for (const std::string& output : c.newerOutputs) {
      test::WriteBytes(dir / output, Bytes{'o', 'l', 'd'});
      test::fs::last_write_time(dir.path() / output,
                                test::fs::last_write_time(dir.path() / c.asset) + std::chrono::seconds(5));
    }
    test::ToolRun run = test::RunQuarv({"export", "-u", c.asset}, InFolder(dir));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    const std::vector<std::string> lines = OutputLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << c.what << ": " << run.out;
    EXPECT_EQ(lines[0], c.line) << c.what;
    run = test::RunQuarv({"export", "-u", "--json", c.asset}, InFolder(dir));
    const std::vector<nlohmann::json> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 2u) << c.what;
    EXPECT_EQ(objects[0]["tag"].is_null(), !c.tagged) << c.what;
    // Nothing was written over the outputs that were there.
    for (const std::string& output : c.newerOutputs) {
      EXPECT_EQ(test::ReadBytes(dir / output), (Bytes{'o', 'l', 'd'})) << c.what;
    }
  }
}

// -o into the asset's own folder: the output folder is there already, so
// the export still looks for its own input there and refuses; a folder the
// run makes holds no asset.
TEST(Quarv, OutputFolderHoldingTheAssetIsChecked) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "tex");
  test::WriteBytes(dir / "tex/a.dds", SmallDxt(1));
  test::WriteBytes(dir / "tex/b.quarv", SmallDxt(2));
  const test::ToolRun run = test::RunQuarv({"export", "-o", "tex", "tex/a.dds", "tex/b.quarv"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // Inputs show as given; outputs as the tool joins them.
  EXPECT_EQ(lines[0], "failed tex/a.dds: it would overwrite its own input");
  EXPECT_EQ(lines[1], "exported tex/b.quarv -> " + Native("tex/b.dds") + " (DXT1, 8x4, DDS, 144 bytes)");
  EXPECT_EQ(test::ReadBytes(dir / "tex/a.dds"), SmallDxt(1));
}

TEST(Quarv, FilesFromStandardInput) {
  TempDir dir;
  test::fs::create_directories(dir.path() / "sub");
  test::WriteBytes(dir / "a b.quarv", SmallDxt(1));
  test::WriteBytes(dir / "sub/c.quarv", SmallDxt(2));
  test::WriteBytes(dir / "plain.bin", SmallDxt(3));  // a list's file is exported whatever its name
  const std::string nul(1, '\0');
  struct Case {
    std::string list;
    std::vector<std::string> extra;
    std::vector<std::string> inputs;
  } cases[] = {
      // A list's paths show as the list gives them.
      {"sub/c.quarv" + nul + "a b.quarv" + nul, {"-0"}, {"sub/c.quarv", "a b.quarv"}},
      {"a b.quarv\r\nplain.bin\n\nsub\n", {}, {"a b.quarv", "plain.bin", Native("sub/c.quarv")}},
  };
  for (const Case& c : cases) {
    test::ToolOptions options = InFolder(dir);
    options.input = c.list;
    std::vector<std::string> args = {"info", "--json", "--files-from", "-"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const test::ToolRun run = test::RunQuarv(args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(AssetInputs(run.out), c.inputs);
  }
}

// Every field of the documented schema, with its type, for each kind of
// outcome; info adds where the texture lies.
TEST(Quarv, JsonLinesFollowTheSchema) {
  TempDir dir;
  test::WriteBytes(dir / "a.quarv", SmallDxt(1));
  test::WriteBytes(dir / "b.quarv", BuildAsset(MakeSpec("RGBA8", 300, 2, 2, Bytes(16, 9))));
  Bytes noTag(400, 0);
  std::copy_n("QUARDXT3", 8, noTag.begin());
  test::WriteBytes(dir / "c.quarv", noTag);
  testkit::AssetSpec past = MakeSpec("DXT5", 300, 8, 4, Bytes(32, 1));
  past.sizeWord = 1048576;
  test::WriteBytes(dir / "d.quarv", BuildAsset(past));
  const std::uint64_t pastSize = test::fs::file_size(dir.path() / "d.quarv");

  for (const bool info : {false, true}) {
    SCOPED_TRACE(info ? "info" : "export");
    const test::ToolRun run = test::RunQuarv({info ? "info" : "export", "--json", "."}, InFolder(dir));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");  // no progress in a pipe
    const std::vector<nlohmann::json> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 5u);
    const char* good = info ? "found" : "exported";
    const struct {
      const char* status;
      int error;
      const char* tag;
      const char* output;
      const char* problem;
    } expected[] = {{good, 0, "DXT1", "a.dds", nullptr},
                    {good, 0, "RGBA8", "b.png", nullptr},
                    {"failed", 2, nullptr, nullptr, "no_tag"},
                    {"failed", 2, "DXT5", nullptr, "data_past_end"}};
    for (std::size_t i = 0; i < 4; ++i) {
      const nlohmann::json& o = objects[i];
      SCOPED_TRACE(o.dump());
      EXPECT_EQ(o.at("input"), Native(std::string(".") + "/" + "abcd"[i] + ".quarv"));
      EXPECT_EQ(o.at("status"), expected[i].status);
      EXPECT_EQ(o.at("error"), expected[i].error);
      const bool ok = expected[i].error == 0;
      EXPECT_TRUE(ok ? o.at("reason").is_null() : o.at("reason").is_string());
      if (expected[i].output) {
        EXPECT_EQ(o.at("output"), Native(std::string("./") + expected[i].output));
      } else {
        EXPECT_TRUE(o.at("output").is_null());
      }
      const bool located = expected[i].tag != nullptr;
      if (located) {
        EXPECT_EQ(o.at("tag"), expected[i].tag);
        EXPECT_TRUE(o.at("width").is_number_unsigned() && o.at("height").is_number_unsigned());
      } else {
        EXPECT_TRUE(o.at("tag").is_null() && o.at("width").is_null() && o.at("height").is_null());
      }
      EXPECT_EQ(o.at("bytes").is_number_unsigned(), ok && !info);
      EXPECT_EQ(o.contains("tag_offset"), info);
      if (info) {
        for (const char* field : {"tag_offset", "data_offset", "data_size"}) {
          EXPECT_EQ(o.at(field).is_number_unsigned(), located) << field;
        }
      }
      // The format of the output, null with it.
      if (expected[i].output) {
        EXPECT_EQ(o.at("format"), i == 0 ? "dds" : "png");
      } else {
        EXPECT_TRUE(o.at("format").is_null());
      }
      // Schema 2's fields, after the first one's: what the object is, the
      // problem's name, and the reason's figures where it has them.
      EXPECT_EQ(o.at("type"), "asset");
      if (expected[i].problem != nullptr) {
        EXPECT_EQ(o.at("problem"), expected[i].problem);
      } else {
        EXPECT_TRUE(o.at("problem").is_null());
      }
      const bool figures = i == 3;
      EXPECT_EQ(o.size(), (info ? 13u : 10u) + 2 + (figures ? 3 : 0));
    }
    EXPECT_EQ(objects[3].at("needed"), 1048576);
    EXPECT_EQ(objects[3].at("available"), pastSize);
    EXPECT_EQ(objects[3].at("offset"), 342);
    EXPECT_EQ(objects[0].at("bytes"), info ? nlohmann::json() : nlohmann::json(144));
    EXPECT_EQ(objects[2].at("reason"), "no texture tag");
    EXPECT_EQ(objects[3].at("reason"),
              "the texture runs past the end of the file: needs 1,048,576 bytes after "
              "offset 342, the file has " +
                  std::to_string(pastSize));
    if (info) {
      EXPECT_EQ(objects[3].at("tag_offset"), 300);
      EXPECT_EQ(objects[3].at("data_offset"), 342);
      EXPECT_EQ(objects[3].at("data_size"), 1048576);
    }
    const nlohmann::json& summary = objects[4];
    EXPECT_EQ(summary.at("summary"), true);
    EXPECT_EQ(summary.at("type"), "summary");
    EXPECT_EQ(summary.at("version"), 2);
    EXPECT_EQ(summary.at("assets"), 4);
    EXPECT_EQ(summary.at(info ? "found" : "exported"), 2);
    EXPECT_EQ(summary.at("failed"), 2);
    EXPECT_EQ(summary.at("skipped"), 0);
    EXPECT_EQ(summary.at("would_export"), 0);
    EXPECT_EQ(summary.at("bytes").is_number_unsigned(), true);
    EXPECT_EQ(summary.at("seconds").is_number(), true);
  }
}

#ifndef _WIN32
// A Linux name need not be UTF-8: the JSON stays valid, the name shows with
// U+FFFD for each stray byte, and *_hex holds its exact bytes.
TEST(Quarv, NamesThatAreNotUtf8StayExactInJson) {
  TempDir dir;
  const std::string name = "caf\xe9\xff.quarv";
  test::WriteBytes(dir.path() / name, SmallDxt(1));
  test::WriteBytes(dir / "ok.quarv", SmallDxt(1));
  const test::ToolRun run = test::RunQuarv({"export", "--json", name, "ok.quarv"}, InFolder(dir));
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].at("input"), "caf\xef\xbf\xbd\xef\xbf\xbd.quarv");
  EXPECT_EQ(objects[0].at("input_hex"), "636166e9ff2e7175617276");
  EXPECT_EQ(objects[0].at("output_hex"), "636166e9ff2e646473");
  EXPECT_FALSE(objects[1].contains("input_hex"));
  EXPECT_FALSE(objects[1].contains("output_hex"));
  EXPECT_TRUE(test::fs::exists(dir.path() / "caf\xe9\xff.dds"));
}

// Progress is drawn on a terminal's standard error, redrawn over itself and
// erased at the end; standard output (a file here) holds none of it.
TEST(Quarv, ProgressIsDrawnAndErasedOnATerminalOnly) {
  TempDir dir;
  for (const char* name : {"a.quarv", "b.quarv", "c.quarv"}) test::WriteBytes(dir / name, SmallDxt(1));
  const std::string outPath = dir / "stdout.txt";
  const std::string exe = QUARV_CLI_EXE;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || dup2(out, 1) < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    execl(exe.c_str(), exe.c_str(), "export", "-j", "1", "a.quarv", "b.quarv", "c.quarv", static_cast<char*>(nullptr));
    _exit(123);
  }
  std::string terminal;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    terminal.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string first = "\r1 of 3 assets, 144 bytes";
  EXPECT_EQ(terminal.rfind(first, 0), 0u) << terminal;
  // Erased: spaces over the whole line, the cursor back at its start.
  ASSERT_GT(terminal.size(), first.size() + 2);
  ASSERT_EQ(terminal.back(), '\r');
  const std::size_t erase = terminal.rfind('\r', terminal.size() - 2);
  const std::string blank = terminal.substr(erase + 1, terminal.size() - erase - 2);
  EXPECT_GE(blank.size(), first.size() - 1);
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << terminal;
  const Bytes outBytes = test::ReadBytes(outPath);
  const std::string out(outBytes.begin(), outBytes.end());
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_NE(out.find("3 exported, 0 skipped, 0 failed"), std::string::npos);

  // In a pipe, nothing on standard error at all.
  const test::ToolRun piped = test::RunQuarv({"export", "a.quarv", "b.quarv"}, InFolder(dir));
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err, "");
}
#endif

// The faults come from the shared writing path; quarv names them and says 1.
TEST(Quarv, OwnInputAndReadOnlyOutputAreReportedWithTheirReasons) {
  TempDir dir;
  test::WriteBytes(dir / "tex.dds", SmallDxt(1));  // "tex.dds" gives "tex.dds"
  test::WriteBytes(dir / "wall.quarv", SmallDxt(2));
  test::WriteBytes(dir / "wall.dds", Bytes{'m', 'i', 'n', 'e'});
  using test::fs::perms;
  test::fs::permissions(dir / "wall.dds", perms::owner_read | perms::group_read | perms::others_read);
#ifndef _WIN32
  test::GiveToToolUser(dir.path().string());
  test::GiveToToolUser(dir / "wall.dds");
  test::GiveToToolUser(dir / "tex.dds");
  test::fs::permissions(dir.path(), perms::all);
#endif
  test::ToolOptions options = InFolder(dir);
  options.unprivileged = true;  // root may write anything, as with any program
  const test::ToolRun run = test::RunQuarv({"export", "tex.dds", "wall.quarv"}, options);
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "failed tex.dds: it would overwrite its own input");
  EXPECT_EQ(lines[1], "failed wall.quarv: the older output is read-only");
  EXPECT_EQ(lines[2].rfind("0 exported, 0 skipped, 2 failed in ", 0), 0u);
  EXPECT_EQ(test::ReadBytes(dir / "wall.dds"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(test::ListNames(dir.path()), (std::vector<std::string>{"tex.dds", "wall.dds", "wall.quarv"}));
  test::fs::permissions(dir / "wall.dds", perms::owner_all);  // so the folder can be removed
}

}  // namespace
}  // namespace quarv::test
