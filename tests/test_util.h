#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/asset_builder.h"

namespace quarv::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The asset builders the tests make their inputs with, by their short names.
using testkit::AssetSpec;
using testkit::BuildAsset;
using testkit::DxtAsset;
using testkit::MakeSpec;
using testkit::Noise;
using testkit::SmallDxt;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteBytes(const fs::path& path, const Bytes& bytes);
Bytes ReadBytes(const fs::path& path);
std::vector<std::string> ListNames(const fs::path& folder);  // UTF-8, sorted

// A path from UTF-8 text, whatever the platform's narrow code page, and back.
fs::path U8Path(const std::string& utf8);
std::string Utf8(const fs::path& path);

// How a test reaches a path of any length: its own file functions keep to
// the plain form's limits on Windows, so there they get the "\\?\" form.
fs::path Reach(const std::string& utf8);

// Makes folders under `root` down to one whose path (UTF-8, this platform's
// separators) has exactly `length` characters, more than root's, and
// returns that path.
std::string FolderOfLength(const fs::path& root, std::size_t length);

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  long maxRssKiB = 0;  // the child's peak resident memory
};

struct ToolOptions {
  std::string workDir;                                   // empty: the test's own
  std::uint64_t fileSizeLimit = 0;                       // RLIMIT_FSIZE in bytes (POSIX), 0 for none
  std::vector<std::pair<std::string, std::string>> env;  // set for the tool only
  bool unprivileged = false;                             // POSIX: run as `nobody` when the tests run as root
  bool refuseUnnamedFiles = false;                       // Linux: O_TMPFILE fails, as on file systems without it
  // POSIX only, each 0 / -1 / false for none:
  std::uint64_t descriptorLimit = 0;    // RLIMIT_NOFILE
  std::uint64_t processLimit = 0;       // RLIMIT_NPROC, run as a user id no other process has
  std::uint64_t addressSpaceLimit = 0;  // RLIMIT_AS in bytes (`ulimit -v`)
  std::vector<int> closed;              // standard descriptors closed, as `>&-` leaves them
  int outputTo = -1;                    // standard output on this descriptor (a pipe's write end)
  bool ignoreHangup = false;            // SIGHUP ignored, as nohup starts a program
  int kernelCopyAnswer = -1;            // Linux: copy_file_range fails with this errno; 0: copies nothing
  std::uint64_t readsEndAt = 0;         // Linux: pread from this offset on finds the end of the file
  std::uint64_t spliceRefusedFrom = 0;  // Linux: splice of this many bytes or more fails (EINVAL)
  std::string executable;               // empty: the first program (QUARV_EXE)
  std::optional<std::string> input;     // standard input's bytes; unset: the test runner's own
};

// Runs the built exporter with exactly these arguments (no shell involved),
// every signal at its default disposition, as a shell would start it. A tool
// that cannot be started fails the calling test with a message saying why
// (also in `err`).
ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options = {});

// RunTool for the second program, quarv.
ToolRun RunQuarv(const std::vector<std::string>& args, ToolOptions options = {});

#ifndef _WIN32
// The same, started without waiting: for tests that act while it runs.
struct StartedTool {
  int pid = -1;
  std::string outPath, errPath;
  std::shared_ptr<TempDir> capture;
  std::string startError;  // why the tool could not be started; empty once it runs
};
StartedTool StartTool(const std::vector<std::string>& args, const ToolOptions& options = {});
ToolRun FinishTool(const StartedTool& tool);

// Waits, as long as the tool runs, until `ready` holds; false if the tool
// ended first (it is left to FinishTool).
bool WaitWhileRunning(int pid, const std::function<bool()>& ready);

// Whether the process holds a file open in `folder` that has no name yet
// (O_TMPFILE): an output being written where the file system allows that.
bool HoldsUnnamedFileIn(int pid, const fs::path& folder);

// What the unprivileged tool runs as: `nobody` when the tests run as root.
bool RunningAsRoot();
// Hands a path the tests made to the user an unprivileged tool runs as.
void GiveToToolUser(const std::string& path);
#endif

// The DDS file the exporter must write for this tag, payload and size.
Bytes ExpectedDds(const char* tag, const Bytes& payload, std::uint32_t width = 8, std::uint32_t height = 4);
// The one it must write for testkit::SmallDxt(fill).
Bytes ExpectedSmallDds(std::uint8_t fill);
// The same two as quarv writes them, with the standard header by default.
Bytes QuarvDds(const char* tag, const Bytes& payload, std::uint32_t width = 8, std::uint32_t height = 4);
Bytes QuarvSmallDds(std::uint8_t fill);

// A file's times as the tool reads them, exactly: nanoseconds since 1970 on
// POSIX, 100-nanosecond ticks since 1601 on Windows (std::filesystem sets
// and reads them to the second only under mingw). `changed` is the change
// time (ctime, ChangeTime), which no program can set.
struct FileTimes {
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};
extern const std::int64_t kTimeUnitsPerSecond;
FileTimes TimesOf(const fs::path& path);  // fails the test where they cannot be read
void SetModifiedTime(const fs::path& path, std::int64_t modified);

// Returns once a file written now gets a later time than the change time of
// `path`: what a case makes after this is newer than that change, however
// fast it comes (the file system's clock moves a tick at a time).
void WaitPastChangeOf(const fs::path& path);

// Options that run the tool in `dir`.
ToolOptions InFolder(const TempDir& dir);

// A path written with '/' as this platform writes it.
std::string Native(std::string path);

// The lines of a text in byte order, for comparing folder runs where the
// platform's search, not the tool, decides the order.
std::vector<std::string> SortedLines(const std::string& text);

// The little-endian 32-bit number at byte `at` of `bytes` (a Bytes, an array).
template <typename ByteArray>
std::uint32_t Le32At(const ByteArray& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// The platform's line ending, as the tool's output carries it.
std::string Lines(const std::vector<std::string>& lines);

// quarv's command line as a failure message shows it, each argument quoted.
std::string Shown(const std::vector<std::string>& args);

// A run of quarv in a case table: its arguments, its exit status, a part of
// its standard output, and a part of its standard error ("": it is empty).
struct QuarvCase {
  std::vector<std::string> args;
  int exitCode;
  std::string inOut;
  std::string inErr;
};

// Runs `c` in `dir` and checks its answers; with `outEmptyOnError`, a case
// that expects an error expects nothing on standard output too.
void ExpectQuarvCase(const QuarvCase& c, const TempDir& dir, bool outEmptyOnError);

}  // namespace quarv::test
