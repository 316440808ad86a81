// What differs between Windows and POSIX, behind one interface: the process
// set-up, console output, path rules, reading a regular file, listing a
// folder, and writing a new file so that it appears whole or not at all.
// Everything above this header is platform-neutral and speaks UTF-8. Each
// platform has its own .cpp; what both share is in platform_common.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_paths.h"

namespace quarv::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A folder separator of this platform: Windows takes '/' as well.
inline bool IsSeparator(char c) { return c == kSeparator || c == '/'; }

// Whether a name ends in ".quarv", the case of its letters ignored.
inline bool IsQuarvName(std::string_view name) {
  constexpr std::string_view kSuffix = ".quarv";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    char c = name[name.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// Once, before the first export: a file-size limit must fail a write rather
// than end the process, and an interrupt must not leave a temporary file.
void PrepareProcess();

// The processors this process may use.
unsigned AvailableProcessors();

// The command-line arguments as UTF-8 on Windows, as given on POSIX.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// One result line on standard output, ended and flushed at once so that a
// long batch shows its progress.
void WriteOutputLine(const std::string& line);

// Where the file name starts: just past the last separator (on Windows, or
// past a leading drive such as "D:"), or 0.
std::size_t FileNameStart(const std::string& path);

// folder + separator + name, with no normalising: a folder that already ends
// in a separator gives a doubled one, which both platforms accept. On
// Windows, a literal "\\?\" folder ending in "\" and the drive's root "\"
// get no second separator (see win32_paths.h).
inline std::string JoinPath(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  return win32::JoinPath(folder, name);
#else
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).push_back(kSeparator);
  joined.append(name);
  return joined;
#endif
}

// A folder entry's name that holds no separator here. A share's or another
// file system's name seen through Windows can hold one, and would be taken
// as a path reaching outside its folder.
inline bool IsPlainName(const std::string& name) {
#ifdef _WIN32
  return name.find_first_of("\\/") == std::string::npos;
#else
  return name.find('/') == std::string::npos;
#endif
}

// The same key for two paths that a file system may treat as one: the case
// of letters is folded on every platform, since even on Linux a folder may
// lie on exFAT, FAT or a case-insensitive mount. Letters outside the fold
// (see internal::UpperCaseUtf8) are compared as they are.
std::string SameNameKey(const std::string& path);
// A hash of SameNameKey(path), made without building the key where the
// platform can: a batch takes one for each output of each of its assets.
std::uint64_t SameNameHash(const std::string& path);

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// A block of `size` bytes that the caller fills; nullptr when memory is short.
// Large blocks are placed so the system can back them with huge pages, which
// spares thousands of page faults when a big texture is read into one.
Buffer AllocateBuffer(std::uint64_t size);

// Why reading, copying or writing stopped short. The first program only says
// "not written"; a front end that explains failures says which.
enum class Fault : std::uint8_t {
  kNone,
  kNoSpace,         // the device is full (or a quota is reached)
  kTooLarge,        // a file-size limit, or the file system's largest file
  kReadOnlyOutput,  // the older output may not be written by this user
  kAccessDenied,    // the output's folder may not be written
  kNoFolder,        // the output's folder does not exist
  kInUse,           // another process holds the output open (Windows)
  kShortNameOfOther,  // the output's name is another file's 8.3 short name (Windows)
  kOutputIsFolder,  // a folder holds the output's name
  kInterrupted,     // the process is stopping on a signal or a console close
  kNoMemory,
  kTooManyFiles,    // the process or the system ran out of descriptors
  kBadImage,        // the image encoder refused (its own message is on stderr)
  kOther,
};

enum class IoStatus : std::uint8_t {
  kDone,
  kSourceEnded,  // the source held fewer bytes than it said (it shrank)
  kWriteFailed,
};

// The one answer of every read, copy and write below.
struct IoResult {
  IoStatus status = IoStatus::kDone;
  Fault fault = Fault::kNone;
  std::uint64_t bytes = 0;  // of a published file: its size

  bool ok() const { return status == IoStatus::kDone; }
  static IoResult Done() { return {}; }
  static IoResult SourceEnded() { return {IoStatus::kSourceEnded, Fault::kNone, 0}; }
  static IoResult Failed(Fault fault) { return {IoStatus::kWriteFailed, fault, 0}; }
};

// For a thread whose step was refused with kInterrupted: the process is
// ending on a signal or a console close, and this thread waits for that end,
// so that it prints nothing more (no failure line for a file that was merely
// cut short). Never returns.
[[noreturn]] void AwaitTheEnd();

// Whether the process is ending on a signal or a console close.
bool Stopping();

// The fault of the standard stream call that just failed (from errno).
Fault LastStreamFault();

class PendingFile;

// Bytes read at any offset, from an open file or from memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size the source reported when it was opened.
  virtual std::uint64_t Size() const = 0;
  // Exactly `count` bytes at `offset`; kSourceEnded when the source ends
  // first or cannot be read. Never loops on a source that has run dry.
  virtual IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) = 0;
  // Appends `length` bytes from `offset` to `out`. This form reads and
  // writes through one small buffer; a file may let the system copy.
  virtual IoResult CopyTo(std::uint64_t offset, std::uint64_t length, PendingFile& out);
};

// A regular file opened for reading. Never blocks on a FIFO.
class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when the path is missing, unreadable, or not a regular file (a
  // folder, a FIFO, a device); `why` then says whether the process merely
  // ran out of descriptors (kTooManyFiles), which is no property of the file.
  bool Open(const std::string& path, Fault& why);
  bool Open(const std::string& path) {
    Fault ignored;
    return Open(path, ignored);
  }

  std::uint64_t Size() const override { return size_; }
  // Last modification, in a platform unit only compared with ModifiedTime.
  std::int64_t ModifiedTime() const { return modified_; }
  IoResult Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) override;
#ifndef _WIN32
  IoResult CopyTo(std::uint64_t offset, std::uint64_t length, PendingFile& out) override;
#endif

  // True when `path` names this very file, under this name or another.
  bool IsSameFileAs(const std::string& path) const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
  std::uint64_t device_ = 0;  // with file_: what makes a file itself on this platform
  std::uint64_t file_ = 0;
};

// The modification time of whatever `path` names, as InputFile reports it;
// false when nothing is there.
bool ModifiedTime(const std::string& path, std::int64_t& time);

// What a path names, told without opening it: enough to compare it with
// another path's file and with InputFile's times.
struct FileStamp {
  std::int64_t modified = 0;  // as InputFile::ModifiedTime
  std::uint64_t device = 0;   // with file: the file itself
  std::uint64_t file = 0;
  bool regular = false;       // a regular file (links followed)
};

// False when nothing is there.
bool StampOf(const std::string& path, FileStamp& stamp);

// Names (no folder part) of the folder's own entries matching "*.quarv", on
// POSIX in byte order, on Windows in the order its search reports them.
// False when the folder cannot be searched at all.
bool ListQuarvEntries(const std::string& folder, std::vector<std::string>& names);

// Creates `folder` and any missing folders above it; true when it exists
// afterwards. `madeNow`, when given, says whether this call made `folder`
// itself (it was not there before).
bool CreateFolders(const std::string& folder, bool* madeNow = nullptr);

// The largest number of files pending at once, and so of exports at once.
unsigned MaxPendingFiles();

// A new file beside its target that becomes the target only once complete.
// Whatever happens before Publish succeeds (a failed write, an early return,
// an interrupt) leaves the target as it was and nothing of the new file.
class PendingFile {
 public:
  // Creates the new file in the target's folder; stream() is nullptr and
  // Publish() says why when that is impossible.
  explicit PendingFile(std::string target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() const { return stream_; }

  // Remembers a failed write, so that Publish refuses with it.
  void Fail(IoResult failure);

  // Flushes and closes the file and puts it in the target's place, keeping an
  // older target's permissions where the file system allows. Refuses, leaving
  // the target as it was, when a write failed, the process is stopping, or
  // the older target may not be written by this user. Either way nothing of
  // the pending file remains afterwards. Once only.
  IoResult Publish();

 private:
  IoResult Create();      // the platform's own
  IoResult PutInPlace();  // the platform's own: the checks, the name, the rename
  IoResult Placed();      // the file is the target now: nothing of it to remove
  void Discard();

  std::string target_;
  std::FILE* stream_ = nullptr;
#ifndef _WIN32
  // The stream's buffer, of the size stdio would choose: its own choice
  // asks the file system first, one system call per output.
  char buffer_[8192];
#endif
  std::string name_;  // the temporary name; empty while the file has none
  int slot_ = -1;     // its place in the table an interrupt empties
  IoResult state_;
};

// What a folder entry is, as the entry itself says: a link is a link,
// whatever it points to, so a walk that never descends into links cannot loop.
enum class EntryKind : std::uint8_t { kFile, kFolder, kLink, kOther };

struct FolderEntry {
  std::string name;  // no folder part
  EntryKind kind = EntryKind::kOther;
};

// Every entry of the folder but "." and "..", links not followed, in one
// order on every file system: byte order of the names on POSIX, UTF-16 order
// on Windows. False when the folder cannot be listed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// What `path` names, following links (a name given by the user means what it
// points to); false when nothing is there.
bool PathKind(const std::string& path, EntryKind& kind);

// Whether standard output / standard error is a terminal (a console on
// Windows), where a redrawn progress line belongs.
bool OutputIsTerminal();
bool ErrorIsTerminal();

// Text on standard error as it is, unbuffered (a console's Unicode call on
// Windows), for a line that redraws itself.
void WriteErrorText(const std::string& text);

// What the console around this process looks like: how many processes share
// it (0 without one, and always on POSIX) and whether standard input and
// output are that console.
struct ConsoleState {
  unsigned processes = 0;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
};
ConsoleState ProcessConsole();

// Waits until a line (or the end) arrives on standard input.
void WaitForEnter();

// The whole content of a list file, or of standard input for "-", byte for
// byte. False when it cannot be opened or read.
bool ReadListFile(const std::string& path, std::string& contents);

}  // namespace quarv::platform
