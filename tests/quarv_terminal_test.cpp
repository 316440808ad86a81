// quarv on a terminal: the progress line fits the terminal's width and goes
// with -q or --no-progress (--progress draws it anywhere), and failures are
// in colour there unless NO_COLOR or TERM=dumb say otherwise; pipes and
// files never get colour. A terminal is a pseudo-terminal of a set width.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "tests/test_util.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace quarv {
namespace {

using test::TempDir;
using testkit::SmallDxt;

// The line fits, what matters most kept longest: never a character in the
// last column, which would make some terminals wrap.
TEST(QuarvTerminal, ProgressTextFitsItsColumns) {
  const struct {
    std::uint64_t done, total, bytes;
    double seconds;
    std::size_t columns;
    const char* text;
  } cases[] = {
      {5000, 20000, 720000, 1.0, 0, "5,000 of 20,000 assets, 703 KiB, 5,000 assets/s, 0:03 left"},
      {5000, 20000, 720000, 1.0, 80, "5,000 of 20,000 assets, 703 KiB, 5,000 assets/s, 0:03 left"},
      {5000, 20000, 720000, 1.0, 58, "5,000 of 20,000 assets, 703 KiB, 0:03 left"},
      {5000, 20000, 720000, 1.0, 40, "5,000 of 20,000 assets, 0:03 left"},
      {5000, 20000, 720000, 1.0, 30, "5,000/20,000, 0:03 left"},
      {5000, 20000, 720000, 1.0, 20, "5,000/20,000"},
      {5000, 20000, 720000, 1.0, 8, "5,000/2"},
      {1, 300, 144, 0.0, 40, "1 of 300 assets, 144 bytes"},  // no rate yet
      {1, 300, 144, 0.0, 20, "1 of 300 assets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string text = cli::ProgressText(c.done, c.total, c.bytes, c.seconds, c.columns);
    EXPECT_EQ(text, c.text);
    if (c.columns > 0) {
      EXPECT_LT(text.size(), c.columns);
    }
  }
}

#ifndef _WIN32
struct TerminalRun {
  int exitCode = -1;
  std::string screen;  // everything the terminal received
};

// Runs quarv in `dir` with standard error on a terminal `columns` wide, and
// standard output there too or (`outputToNull`) on /dev/null. The
// environment is the tests' with TERM=xterm and no NO_COLOR or COLUMNS, then
// `env`; every signal at its default disposition.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const TempDir& dir, unsigned short columns,
                          const std::vector<std::pair<std::string, std::string>>& env = {}, bool outputToNull = false) {
  TerminalRun run;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  std::vector<std::string> argv = {QUARV_CLI_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(outputToNull ? null : slave, 1);
    dup2(slave, 2);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    unsetenv("NO_COLOR");
    unsetenv("COLUMNS");
    setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(slave);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.screen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the last of the child's ends of the terminal closed
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The pieces a terminal shows on one row: text between carriage returns
// and line ends.
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::string row;
  for (const char c : screen) {
    if (c == '\r' || c == '\n') {
      rows.push_back(row);
      row.clear();
    } else {
      row.push_back(c);
    }
  }
  rows.push_back(row);
  return rows;
}

void MakeTree(const TempDir& dir, int assets) {
  test::fs::create_directories(dir.path() / "tex");
  for (int i = 0; i < assets; ++i) {
    test::WriteBytes(dir / ("tex/a" + std::to_string(i) + ".quarv"), SmallDxt(static_cast<std::uint8_t>(i)));
  }
}

// In a narrow terminal every row the progress line draws (and the spaces
// that erase it) stays inside the width the terminal gives, whatever
// COLUMNS says; the line is there, and gone at the end.
TEST(QuarvTerminal, ProgressFitsANarrowTerminal) {
  TempDir dir;
  MakeTree(dir, 300);
  for (const unsigned short columns : {40, 20}) {
    SCOPED_TRACE(columns);
    const TerminalRun run =
        RunOnTerminal({"export", "-r", "-o", "out", "tex"}, dir, columns, {{"COLUMNS", "200"}}, true);
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_NE(run.screen.find(columns == 40 ? "1 of 300 assets, 144 bytes" : "1 of 300 assets"), std::string::npos)
        << testing::PrintToString(run.screen);
    for (const std::string& row : Rows(run.screen)) EXPECT_LT(row.size(), columns) << testing::PrintToString(row);
    // Erased at the end: the last thing drawn is a carriage return.
    EXPECT_EQ(run.screen.back(), '\r');
  }
}

// Whether the progress line is drawn, through the built program: a
// terminal gets it unless -q or --no-progress; --progress draws it into a
// pipe too, as wide as COLUMNS.
TEST(QuarvTerminal, ProgressShowsAsAsked) {
  TempDir dir;
  MakeTree(dir, 3);
  const std::string drawn = "of 3 assets";
  const struct {
    std::vector<std::string> options;
    bool shown;
  } cases[] = {
      {{}, true}, {{"-q"}, false}, {{"--no-progress"}, false}, {{"-q", "--progress"}, true}, {{"--json"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = {"export", "-n"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("tex");
    const TerminalRun run = RunOnTerminal(args, dir, 80, {}, true);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.screen.find(drawn) != std::string::npos, c.shown) << testing::PrintToString(run.screen);
  }
  test::ToolOptions options;
  options.workDir = dir.path().string();
  options.env = {{"COLUMNS", "12"}};
  const test::ToolRun piped = test::RunQuarv({"export", "-n", "--progress", "tex"}, options);
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_NE(piped.err.find("\r1/3"), std::string::npos) << testing::PrintToString(piped.err);
  for (const std::string& row : Rows(piped.err)) EXPECT_LT(row.size(), 12u) << testing::PrintToString(row);
  EXPECT_EQ(test::RunQuarv({"export", "-n", "--progress", "--no-progress", "tex"}, options).exitCode, 2);
}

// A failure stands out on a terminal: its word and the summary's count in
// bold red, and the program's own errors on standard error too. NO_COLOR
// (not empty) and TERM=dumb turn it off; pipes never get it.
TEST(QuarvTerminal, FailuresAreInColourOnATerminalOnly) {
  TempDir dir;
  MakeTree(dir, 1);
  test::WriteBytes(dir / "tex/bad.quarv", test::Bytes(400, 0));
  const std::string red = "\x1b[1;31m";
  const std::string plain = "\x1b[0m";
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    bool colour;
  } cases[] = {
      {{}, true},
      {{{"NO_COLOR", ""}}, true},
      {{{"NO_COLOR", "1"}}, false},
      {{{"TERM", "dumb"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    const TerminalRun run = RunOnTerminal({"export", "-n", "--no-progress", "tex"}, dir, 80, c.env);
    EXPECT_EQ(run.exitCode, 1);
    const bool painted =
        run.screen.find(red + "failed" + plain + " tex/bad.quarv: not an asset") != std::string::npos &&
        run.screen.find(red + "1 failed" + plain + " in ") != std::string::npos;
    EXPECT_EQ(painted, c.colour) << testing::PrintToString(run.screen);
    if (!c.colour) {
      EXPECT_EQ(run.screen.find('\x1b'), std::string::npos) << testing::PrintToString(run.screen);
    }
    const TerminalRun usage = RunOnTerminal({"export", "-o", "tex/bad.quarv", "tex"}, dir, 80, c.env);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.screen.rfind(c.colour ? red + "quarv:" + plain + " -o " : "quarv: -o ", 0), 0u)
        << testing::PrintToString(usage.screen);
  }
  // JSON Lines are data, never painted, even on a terminal.
  const TerminalRun json = RunOnTerminal({"export", "-n", "--json", "--no-progress", "tex"}, dir, 80);
  EXPECT_EQ(json.screen.find('\x1b'), std::string::npos) << testing::PrintToString(json.screen);
  test::ToolOptions options;
  options.workDir = dir.path().string();
  const test::ToolRun piped = test::RunQuarv({"export", "-n", "tex"}, options);
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  EXPECT_NE(piped.out.find("failed tex/bad.quarv"), std::string::npos);
}
#endif

}  // namespace
}  // namespace quarv
