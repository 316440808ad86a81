#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/buffer.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/internal.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "text/case_fold.h"

namespace quarv::platform {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The stack of each export's thread: its deepest call is libpng's, well
// under a tenth of this.
constexpr std::size_t kWorkerStack = std::size_t{1} << 20;

// Only async-signal-safe calls: the table is read with lock-free atomics and
// its paths were written before they were published.
extern "C" void RemovePendingFilesAndDie(int signal) {
  const int saved = errno;
  internal::StopAndRemovePending([](const char* path) { ::unlink(path); });
  // End the way this signal ends a process, so the caller sees the usual
  // status. The signal stays blocked until the handler returns, and then
  // arrives with its default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
  errno = saved;
}

sigset_t CleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCleanupSignals) sigaddset(&set, signal);
  return set;
}

thread_local sigset_t t_heldMask;

// The size of the scan's first read (see LocateTexture).
constexpr std::uint64_t kReadInOneGo = 64 * 1024;

// Whether an unnamed file can be named later: through /proc, which is there
// or not for the whole run, so it is asked once.
bool CanNameUnnamedFiles() {
  static const bool there = ::access("/proc/self/fd", X_OK) == 0;
  return there;
}

// A descriptor's name under /proc, which linkat() follows to give an
// unnamed file a name.
bool ProcFdPath(int fd, char (&path)[64]) {
  return std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd) < static_cast<int>(sizeof path);
}

// Gives the unnamed file `fd` the name `name`: through the descriptor itself
// where the kernel lets the file's opener do so (Linux 6.10 on), which spares
// resolving /proc; else through its /proc name. The answer and errno as
// linkat's. Allocates nothing: called inside a naming section.
int LinkUnnamed(int fd, const char* fdPath, const char* name) {
  static std::atomic<bool> descriptorRefused{false};
  if (!descriptorRefused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    // Older kernels refuse this form to callers without CAP_DAC_READ_SEARCH
    // with ENOENT, which a missing folder also gives: the /proc name tells.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    if (::linkat(AT_FDCWD, fdPath, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    descriptorRefused.store(true, std::memory_order_relaxed);
    return 0;
  }
  return ::linkat(AT_FDCWD, fdPath, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Replacing an output gives the new file a temporary name for the rename.
// One replacement at a time holds such a name: a kill then leaves at most
// one, where workers queued on the folder's lock between their link and
// their rename would each leave theirs. The renames of one folder take
// turns in the kernel anyway.
pthread_mutex_t g_replacing = PTHREAD_MUTEX_INITIALIZER;

class ReplacingTurn {
 public:
  ReplacingTurn() { ::pthread_mutex_lock(&g_replacing); }
  ~ReplacingTurn() { ::pthread_mutex_unlock(&g_replacing); }
  ReplacingTurn(const ReplacingTurn&) = delete;
  ReplacingTurn& operator=(const ReplacingTurn&) = delete;
};

#ifdef F_SETPIPE_SZ
// Copies up to `length` bytes from `in` at `offset` to the position of `out`
// through a pipe of our own, and answers how many reached `out`.
//
// copy_file_range, on a file system that cannot share blocks, moves at most
// 16 pages a round through the kernel's own pipe, so its writes start and end
// where the source's pages do. With the payload at an arbitrary source offset
// and at 128 in the output, every round then lands across the output's
// page-cache folios and fills five or more small ones (a 256 MiB payload made
// 20000 folios, `cp` from offset 0 makes 4096), which cost more to allocate,
// to write back and to free than the copying itself. Here each write covers
// one 256 KiB span of the output aligned to 256 KiB, which the page cache
// holds in large folios, as it does for `cp`; one fill of the 1 MiB pipe
// serves two writes. The size is measured, over a new 256 MiB output from a
// written-back disk on a virtual machine, where each system call costs
// microseconds: 64 KiB writes took 1.2 times `cp`, 256 KiB ones 0.9 times,
// and larger ones lose again once the machine has paused (512 KiB: 1.1
// times; 1 MiB writes from a buffer of our own: 2.7 times), because large
// folios are cut from the large free blocks that a virtual machine hands back
// to its host, and touching such memory again is slow.
//
// It stops short, with nothing in flight, wherever it cannot go on: splice
// unsupported on either side, no pipe of the size needed, an error, a source
// that ends early. What is left goes through the other paths, which meet the
// same condition and report it.
std::uint64_t SpliceRange(int in, std::uint64_t offset, std::uint64_t length, int out) {
  constexpr std::uint64_t kWrite = 256 << 10;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20);  // refused beyond the user's pipe quota
  const int capacity = ::fcntl(pipeFds[1], F_GETPIPE_SZ);
  const off_t start = ::lseek(out, 0, SEEK_CUR);
  std::uint64_t done = 0;
  // A span starting anywhere within a page touches one page more than its
  // size holds, so half the pipe always takes a span of that size whole:
  // each fill of the pipe ends where a write does.
  if (capacity >= static_cast<int>(2 * kWrite) && start >= 0) {
    const std::uint64_t fill = static_cast<std::uint64_t>(capacity) / 2;
    std::uint64_t position = static_cast<std::uint64_t>(start);
    while (done < length) {
      const std::uint64_t want = std::min(fill - position % fill, length - done);
      loff_t from = static_cast<loff_t>(offset + done);
      const ssize_t got = ::splice(in, &from, pipeFds[1], nullptr, static_cast<std::size_t>(want), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      std::uint64_t left = static_cast<std::uint64_t>(got);
      while (left > 0) {
        const std::uint64_t span = std::min(kWrite - position % kWrite, left);
        const ssize_t put = ::splice(pipeFds[0], nullptr, out, nullptr, static_cast<std::size_t>(span), 0);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        left -= static_cast<std::uint64_t>(put);
        done += static_cast<std::uint64_t>(put);
        position += static_cast<std::uint64_t>(put);
      }
      if (left > 0) break;  // what stayed in the pipe is read again from the source
    }
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  return done;
}
#endif

// Whether the file on `fd` may replace what is at `target`, its owner (when
// `keepOwner`) and mode made the older output's. The name itself is judged:
// a symbolic link there is replaced like a missing file, never written
// through, so its target's mode and owner play no part.
Error MayReplace(const std::string& target, int fd, bool keepOwner) {
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) != 0 || S_ISLNK(existing.st_mode)) return Error::kNone;
  if (S_ISDIR(existing.st_mode)) return Error::kOutputIsFolder;
  // A rename would replace a file this user may not write; opening it for
  // writing would have been refused, so the export is too.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Error::kReadOnlyOutput;
  // Before the mode: a change of owner by anyone but root clears the
  // set-id bits.
  struct stat mine {};
  if (keepOwner && ::fstat(fd, &mine) == 0 && (mine.st_uid != existing.st_uid || mine.st_gid != existing.st_gid) &&
      ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    return Error::kOwnerNotKept;
  }
  // Keeping the older output's mode is a courtesy: FAT and some FUSE file
  // systems refuse any change, and the new file keeps the mode it has.
  (void)::fchmod(fd, existing.st_mode & 0777);
  return Error::kNone;
}

}  // namespace

void PrepareProcess() {
  // A closed standard descriptor would be the next file opened, and result
  // lines would be written into an exported image.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) ::close(null);  // fd was taken meanwhile: nothing to fill
    }
  }
  // With SIGXFSZ ignored a write past `ulimit -f` fails with EFBIG, which the
  // writers report, instead of killing the process mid-batch.
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int signal : kCleanupSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;  // ignored by whoever started us (nohup, a background job): keep it so
    }
    struct sigaction action {};
    action.sa_handler = RemovePendingFilesAndDie;
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal, &action, nullptr);
  }
#if defined(__GLIBC__)
  // A fixed threshold keeps every large block (a texture, a scan window) in
  // a mapping of its own, given back whole when freed. glibc's own moving
  // threshold would serve the next texture from the heap, which keeps what
  // it once grew to: under `ulimit -v` an export alone could then find less
  // room than the first one had.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Fixing that threshold also fixes the one at which a heap's free top is
  // handed back to the system, at 128 KiB: every PNG's deflate state (a
  // quarter MiB, made and freed per file) was then handed back and faulted
  // in again, and on several threads each hand-back stops them all to flush
  // their address translations. A batch of 20,000 small PNGs spent three
  // quarters of its time so. Blocks under 1 MiB may now stay free in a heap
  // up to 8 MiB, which the next file takes again.
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
#if defined(__GLIBC__) && !defined(QUARV_SANITIZED_BUILD)
  // A worker needs little stack (every buffer of size is on the heap), and
  // glibc's default of 8 MiB a thread is address space that an export short
  // of memory under `ulimit -v` must then do without, even alone.
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_setstacksize(&attributes, kWorkerStack);
    ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }
#endif
}

std::size_t FileNameStart(const std::string& path) {
  // memrchr: several names an asset, each searched from its end.
  const void* slash = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  return slash == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(slash) - path.data()) + 1;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Case-sensitive as Linux is, a folder can still lie on exFAT, FAT or a
// case-insensitive ext4 mount, where "A.dds" and "a.dds" are one file.
std::uint64_t SameNameHash(const std::string& path) { return text::HashOfUpperCaseUtf8(path); }

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path, Error& why) {
  // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO;
  // the type check below then turns it away.
  why = Error::kNotAFile;
  if (handle_ >= 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat link {};
    why = error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? Error::kDanglingLink
                                                                                        : InputErrorOf(error);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  why = Error::kNone;
  modified_ = Nanoseconds(info.st_mtim);
  changed_ = Nanoseconds(info.st_ctim);
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  device_ = static_cast<std::uint64_t>(info.st_dev);
  file_ = static_cast<std::uint64_t>(info.st_ino);
  names_ = static_cast<std::uint64_t>(info.st_nlink);
  // A file the scan takes in with its first read gains nothing from the
  // advice but a system call.
  if (size_ > kReadInOneGo) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

std::int64_t InputFile::ChangedTime() const { return changed_; }

IoResult InputFile::Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) {
  for (std::uint64_t got = 0; got < count;) {
    if (offset + got > static_cast<std::uint64_t>(INT64_MAX)) return IoResult::SourceEnded();
    // No system moves much more than 2 GiB in one call.
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - got, 1u << 30));
    const ssize_t n = ::pread(static_cast<int>(handle_), into + got, chunk, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return IoResult::SourceEnded();  // an error, or the file ended before its size
    got += static_cast<std::uint64_t>(n);
  }
  return IoResult::Done();
}

IoResult InputFile::CopyTo(std::uint64_t offset, std::uint64_t length, PendingFile& out) {
  // The kernel copies (or shares) the bytes without them passing through
  // this process; what stdio still buffers must reach the file first.
  if (std::fflush(out.stream()) != 0) return internal::FailureOf(errno);
  const int outFd = ::fileno(out.stream());
  std::uint64_t done = 0;
#ifdef F_SETPIPE_SZ
  // A small payload fills few folios whatever the alignment; the pipe's
  // set-up would cost more than it saves.
  if (length >= (std::uint64_t{4} << 20)) done = SpliceRange(static_cast<int>(handle_), offset, length, outFd);
#endif
  bool first = true;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 30));
    off_t from = static_cast<off_t>(offset + done);
    const ssize_t n = ::copy_file_range(static_cast<int>(handle_), &from, outFd, nullptr, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
      return internal::FailureOf(errno);  // EFBIG, ENOSPC, EIO: the output took no more
    }
    done += static_cast<std::uint64_t>(n);
    // Some file systems copy nothing, or only part, and say so by a short
    // answer; a zero can also mean the source shrank. The plain loop below
    // tells the two apart.
    if (n == 0 || (first && static_cast<std::size_t>(n) < want)) break;
    first = false;
  }
  if (done == length) return IoResult::Done();
  if (done > 0) {
    // The copy above moved the descriptor's offset behind the stream's back:
    // the stream is set to it before the shared loop writes the rest.
    const off_t at = ::lseek(outFd, 0, SEEK_CUR);
    if (at < 0 || ::fseeko(out.stream(), at, SEEK_SET) != 0) return internal::FailureOf(errno);
  }
  return ByteSource::CopyTo(offset + done, length - done, out);
}

bool FileToReplace(const std::string& path, std::string& file) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    file = path;
    return true;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  file = resolved;
  std::free(resolved);
  return true;
}

bool StampOf(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  stamp.modified = Nanoseconds(info.st_mtim);
  stamp.changed = Nanoseconds(info.st_ctim);
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.file = static_cast<std::uint64_t>(info.st_ino);
  stamp.regular = S_ISREG(info.st_mode);
  stamp.identified = true;
  return true;
}

IoResult PendingFile::Create() {
  const std::string folder = internal::FolderOf(target_);
  int fd = -1;
#ifdef O_TMPFILE
  // An unnamed file: whatever ends the process before it is named (even
  // SIGKILL or a power cut) leaves nothing. It is named through /proc, so
  // without /proc it would stay nameless.
  if (CanNameUnnamedFiles()) {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  }
#endif
  if (fd < 0) {
    // Where unnamed files are refused, a name registered before the file
    // exists, so that an interrupt at any moment removes it. 0666 lets the
    // umask decide, as it would for any file the user creates.
    const IoResult made = internal::MakeUnderFreshName(
        folder, target_.size() - folder.size(),
        [&fd](const std::string& name, int& error) {
          fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          if (fd >= 0) return internal::Attempt::kMade;
          error = errno;
          return error == EEXIST ? internal::Attempt::kNameTaken : internal::Attempt::kFailed;
        },
        name_, slot_);
    if (!made.ok()) return made;
  }
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    return internal::FailureOf(error);
  }
  std::setvbuf(stream_, buffer_, _IOFBF, sizeof buffer_);
  return IoResult::Done();
}

IoResult PendingFile::PutInPlace() {
  const int fd = ::fileno(stream_);
  // Made before any naming section: nothing inside one allocates, since the handler
  // that waits for it may have interrupted the allocator on another thread.
  const std::string folder = internal::FolderOf(target_);

  // An unnamed file is named through the stream's own descriptor, before the
  // close: a second descriptor would make an export need three, and under a
  // tight descriptor limit it must need no more than the input and itself.
  bool ownName = false;  // the file already holds the output's name
  std::optional<ReplacingTurn> turn;
  if (name_.empty()) {
    char fdPath[64];
    if (!ProcFdPath(fd, fdPath)) return IoResult::Failed(Error::kWriteFailed);
    {
      // Straight to the output's name, tried first since a new output is
      // the common case: there is never a temporary name that a kill could
      // leave behind. linkat refuses any name that is there (a file, a link,
      // a folder), which is then judged and replaced as below.
      internal::NamingSection section;
      if (!section.open()) return IoResult::Failed(Error::kInterrupted);
      ownName = LinkUnnamed(fd, fdPath, target_.c_str()) == 0;
      if (!ownName && errno != EEXIST) return internal::FailureOf(errno);
      if (ownName && notice_ >= 0) internal::PublishNotice(notice_);
    }
    if (!ownName) {
      if (const Error refused = MayReplace(target_, fd, keepOwner_); refused != Error::kNone)
        return IoResult::Failed(refused);
      // Replacing needs a name of the file's own for the rename; it lives
      // from here to the rename just below.
      turn.emplace();
      const IoResult named = internal::MakeUnderFreshName(
          folder, target_.size() - folder.size(),
          [fd, &fdPath](const std::string& name, int& error) {
            if (LinkUnnamed(fd, fdPath, name.c_str()) == 0) {
              return internal::Attempt::kMade;
            }
            error = errno;
            return error == EEXIST ? internal::Attempt::kNameTaken : internal::Attempt::kFailed;
          },
          name_, slot_);
      if (!named.ok()) return named;
    }
  } else {
    if (const Error refused = MayReplace(target_, fd, keepOwner_); refused != Error::kNone)
      return IoResult::Failed(refused);
  }
  // The stream was flushed; its close can still report a write the system
  // deferred (network file systems do, and they have no unnamed files).
  const bool closed = std::fclose(stream_) == 0;
  const int closeError = errno;
  stream_ = nullptr;
  if (!closed) {
    // The output's name was free a moment ago and now names this file.
    if (ownName) {
      if (notice_ >= 0) internal::UnpublishNotice(notice_);
      ::unlink(target_.c_str());
    }
    return internal::FailureOf(closeError);
  }
  if (ownName) {
    announced_ = notice_ >= 0;
    return IoResult::Done();
  }

  internal::NamingSection section;
  if (!section.open()) return IoResult::Failed(Error::kInterrupted);
  if (::rename(name_.c_str(), target_.c_str()) != 0) return internal::FailureOf(errno);
  return Placed();
}

namespace internal {

unsigned AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

bool WriteConsoleLine(const std::string&) { return false; }

std::string StreamText(const std::string& line) { return line; }

void* AllocateLarge(std::size_t size) {
  // Huge pages need a 2 MiB aligned block; aligned_alloc wants a size that
  // is a multiple of the alignment.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (size < 4 * kHugePage || size > SIZE_MAX - kHugePage) return nullptr;
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block != nullptr) ::madvise(block, rounded, MADV_HUGEPAGE);  // only a hint: without it, ordinary pages
  return block;
}

int RegisterName(const std::string& name) { return RegisterPathUnits(name.c_str(), name.size()); }

void RemoveName(const std::string& name) { ::unlink(name.c_str()); }

Error MakeFolder(const std::string& path, bool& made) {
  made = ::mkdir(path.c_str(), 0777) == 0;
  if (made) return Error::kNone;
  const int error = errno;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? Error::kNone : Error::kFolderIsFile;
  return error == ENOTDIR ? Error::kFolderIsFile : ErrorOfErrno(error);
}

Error ErrorOf(int error) { return ErrorOfErrno(error); }

std::uint64_t StreamPosition(std::FILE* stream) {
  const off_t at = ::ftello(stream);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

void HoldInterrupts() {
  const sigset_t set = CleanupSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &t_heldMask);
}

void ReleaseInterrupts() { ::pthread_sigmask(SIG_SETMASK, &t_heldMask, nullptr); }

bool WriteNoticeText(const char* text, std::size_t length) {
  // One write for the whole line where the system takes it so: a pipe never
  // mixes it with another's.
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::write(1, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PauseBriefly() {
  const struct timespec pause = {0, 100 * 1000};
  ::nanosleep(&pause, nullptr);
}

}  // namespace internal

namespace {

// Whether this process may give a file of its own to `owner` and `group`,
// as fchown lets it: root may, another user only to itself and one of its
// groups.
bool MayGiveTo(uid_t owner, gid_t group) {
  if (::geteuid() == 0) return true;
  if (owner != ::geteuid()) return false;
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace

Error CheckTarget(const std::string& target, bool keepOwner) {
  // The nearest folder that is there: the ones missing below it would be
  // made in it.
  std::string folder = internal::FolderOf(target);
  bool missing = false;
  for (;;) {
    const char* path = folder.empty() ? "." : folder.c_str();
    struct stat info {};
    if (::stat(path, &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return Error::kFolderIsFile;
      if (::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) != 0) return Error::kFolderDenied;
      break;
    }
    if (errno == ENOTDIR) return Error::kFolderIsFile;
    if (errno != ENOENT || folder.empty()) return internal::ErrorOfErrno(errno);
    missing = true;
    while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
    folder = internal::FolderOf(folder);
  }
  if (missing) return Error::kNone;
  // As the replacement judges it: a link is replaced, never written through.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) != 0 || S_ISLNK(existing.st_mode)) return Error::kNone;
  if (S_ISDIR(existing.st_mode)) return Error::kOutputIsFolder;
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Error::kReadOnlyOutput;
  if (keepOwner && !MayGiveTo(existing.st_uid, existing.st_gid)) return Error::kOwnerNotKept;
  return Error::kNone;
}

unsigned ThreadsTheAddressSpaceAllows() {
  // Under `ulimit -v` each thread's stack is room that no export can use,
  // even one running alone while the others wait: their stacks may take an
  // eighth of it at most.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT_MAX;
  const auto threads = static_cast<std::uint64_t>(limit.rlim_cur) / 8 / kWorkerStack;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, UINT_MAX));
}

}  // namespace quarv::platform

namespace quarv::platform {

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, ListOrder) {
  entries.clear();
  // An empty folder argument lists the root, as Windows's "\*" does.
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return false;
  const int dirFd = ::dirfd(dir);
  bool complete = true;
  int error = 0;
  for (;;) {
    // Only readdir's own error counts: a stat below, or an allocation, may
    // leave errno set and still succeed.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      complete = error == 0;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    EntryKind kind = EntryKind::kOther;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type to a stat of the entry itself.
      struct stat info {};
      if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(info.st_mode)   ? DT_REG
               : S_ISDIR(info.st_mode) ? DT_DIR
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      }
    }
    if (type == DT_REG) kind = EntryKind::kFile;
    if (type == DT_DIR) kind = EntryKind::kFolder;
    if (type == DT_LNK) kind = EntryKind::kLink;
    entries.push_back(FolderEntry{name, kind});
  }
  ::closedir(dir);
  // readdir's order is the file system's: both orders are byte order here,
  // so every run of a batch prints its lines in the same order.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  errno = error;
  return complete;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool PathKind(const std::string& path, EntryKind& kind) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  kind = S_ISREG(info.st_mode) ? EntryKind::kFile : S_ISDIR(info.st_mode) ? EntryKind::kFolder : EntryKind::kOther;
  return true;
}

int LastSystemError() { return errno; }

std::string SystemErrorText(int system) {
  char text[256];
  // The GNU strerror_r answers its words, which may not be in `text`.
  return ::strerror_r(system, text, sizeof text);
}

bool OutputIsTerminal() { return ::isatty(1) == 1; }
bool ErrorIsTerminal() { return ::isatty(2) == 1; }

void WriteErrorText(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

ConsoleState ProcessConsole() { return ConsoleState{}; }

void WaitForEnter() {
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
  }
}

bool ReadListFile(const std::string& path, std::string& contents) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  contents.clear();
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  if (!standardInput) ::close(fd);
  return ok;
}

std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // The current folder may be longer than PATH_MAX: grow until it fits.
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE || folder.size() > (std::size_t{1} << 20)) return std::string();
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return path.empty() ? folder : JoinPath(folder, path);
}

}  // namespace quarv::platform
