#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/internal.h"
#include "platform/platform.h"

namespace quarv::platform {
namespace {

bool EndsWithQuarvIgnoringCase(const char* name) {
  static constexpr char kSuffix[] = ".quarv";
  constexpr std::size_t kLen = sizeof(kSuffix) - 1;
  const std::size_t len = std::char_traits<char>::length(name);
  if (len < kLen) return false;
  const char* tail = name + (len - kLen);
  for (std::size_t i = 0; i < kLen; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: the table is read with lock-free atomics and
// its paths were written before they were published.
extern "C" void RemovePendingFilesAndDie(int signal) {
  const int saved = errno;
  internal::RemoveRegisteredPaths([](const char* path) { ::unlink(path); });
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

// A descriptor's name under /proc, which linkat() follows to give an
// unnamed file its first name.
bool ProcFdPath(int fd, char (&path)[64]) {
  return std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd) < static_cast<int>(sizeof path);
}

std::string FolderOf(const std::string& target) { return target.substr(0, FileNameStart(target)); }

int RegisterName(const std::string& name) { return internal::RegisterPath(name.c_str(), name.size()); }

#ifdef F_SETPIPE_SZ
// Copies up to `length` bytes from `in` at `offset` to the position of `out`
// through a pipe of our own, and answers how many reached `out`.
//
// copy_file_range, on a file system that cannot share blocks, moves at most
// 16 pages a round through the kernel's own pipe, so its writes start and end
// where the source's pages do. With the payload at an arbitrary source offset
// and at 128 in the output, every 64 KiB round then lands across the output's
// page-cache folios and fills five or more small ones (a 256 MiB payload made
// 20000 folios, `cp` from offset 0 makes 4096), which cost more to allocate,
// to write back and to free than the copying itself. Here each write covers
// one 64 KiB span of the output aligned to 64 KiB, which the page cache holds
// in one folio, as it does for `cp`; one fill of the 1 MiB pipe serves eight
// writes. Larger writes give larger folios, but those are cut from the large
// free blocks that a virtual machine hands back to its host, and touching
// such memory again is slow: after a pause, 512 KiB writes took three times
// the system time of 64 KiB ones.
//
// It stops short, with nothing in flight, wherever it cannot go on: splice
// unsupported on either side, no pipe of the size needed, an error, a source
// that ends early. What is left goes through the other paths, which meet the
// same condition and report it.
std::uint64_t SpliceRange(int in, std::uint64_t offset, std::uint64_t length, int out) {
  constexpr std::uint64_t kWrite = 64 << 10;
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

}  // namespace

void PrepareProcess() {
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
}

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

bool IsSeparator(char c) { return c == '/'; }

std::size_t FileNameStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void WriteOutputLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string SameNameKey(const std::string& path) { return path; }

Buffer AllocateBuffer(std::uint64_t size, bool zeroed) {
  constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
  if (size > SIZE_MAX - kHugePage) return Buffer();
  const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
  if (n < 4 * kHugePage) {
    return Buffer(static_cast<std::uint8_t*>(zeroed ? std::calloc(n, 1) : std::malloc(n)));
  }
  // Huge pages need a 2 MiB aligned block; aligned_alloc wants a size that
  // is a multiple of the alignment.
  const std::size_t rounded = static_cast<std::size_t>((n + kHugePage - 1) / kHugePage * kHugePage);
  void* block = std::aligned_alloc(static_cast<std::size_t>(kHugePage), rounded);
  if (block == nullptr) return Buffer();
  ::madvise(block, rounded, MADV_HUGEPAGE);  // only a hint: without it, ordinary pages
  if (zeroed) std::memset(block, 0, n);
  return Buffer(static_cast<std::uint8_t*>(block));
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path) {
  // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO;
  // the type check below then turns it away.
  if (handle_ >= 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  device_ = static_cast<std::uint64_t>(info.st_dev);
  file_ = static_cast<std::uint64_t>(info.st_ino);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

long long InputFile::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

CopyStatus InputFile::CopyTo(std::uint64_t offset, std::uint64_t length, std::FILE* out) {
  // The kernel copies (or shares) the bytes without them passing through
  // this process; what stdio still buffers must reach the file first.
  if (std::fflush(out) != 0) return CopyStatus::kWriteFailed;
  const int outFd = ::fileno(out);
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
      return CopyStatus::kWriteFailed;  // EFBIG, ENOSPC, EIO: the output took no more
    }
    done += static_cast<std::uint64_t>(n);
    // Some file systems copy nothing, or only part, and say so by a short
    // answer; a zero can also mean the source shrank. The plain loop below
    // tells the two apart.
    if (n == 0 || (first && static_cast<std::size_t>(n) < want)) break;
    first = false;
  }
  if (done == length) return CopyStatus::kOk;
  // The copy above wrote through the descriptor, so the stream's own
  // position is stale; the fallback writes through the descriptor too.
  constexpr std::size_t kChunk = 256 * 1024;
  std::uint8_t buffer[kChunk];
  while (done < length) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kChunk));
    if (!ReadExactly(*this, offset + done, buffer, n)) return CopyStatus::kSourceEnded;
    for (std::size_t written = 0; written < n;) {
      const ssize_t w = ::write(outFd, buffer + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return CopyStatus::kWriteFailed;
      written += static_cast<std::size_t>(w);
    }
    done += n;
  }
  return CopyStatus::kOk;
}

bool InputFile::IsSameFileAs(const std::string& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device_ &&
         static_cast<std::uint64_t>(info.st_ino) == file_;
}

bool ListQuarvEntries(const std::string& folder, std::vector<std::string>& names) {
  // An empty folder argument searches the root, as the Windows pattern
  // "\*.quarv" does.
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return false;
  names.clear();
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (EndsWithQuarvIgnoringCase(name)) names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir's order depends on the file system; sort so that every run of a
  // batch prints its lines in the same order.
  std::sort(names.begin(), names.end());
  return true;
}

bool CreatePendingFile(const std::string& target, PendingFile& file) {
  const std::string folder = FolderOf(target);
  int fd = -1;
#ifdef O_TMPFILE
  // An unnamed file: whatever ends the process before it is named (even
  // SIGKILL or a power cut) leaves nothing. It is named through /proc, so
  // without /proc it would stay nameless.
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  }
#endif
  if (fd < 0) {
    // Where unnamed files are refused, a name that is registered before the
    // file exists, so that an interrupt at any moment removes it.
    for (int attempt = 0; attempt < internal::kNameAttempts && fd < 0; ++attempt) {
      std::string name = folder + internal::TempFileName();
      const int slot = RegisterName(name);
      if (slot < 0) return false;
      // 0666 lets the umask decide, as it would for any file the user creates.
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file.name = std::move(name);
        file.slot = slot;
        break;
      }
      const int error = errno;
      internal::ReleasePath(slot);
      if (error != EEXIST) return false;
    }
    if (fd < 0) return false;
  }
  file.stream = ::fdopen(fd, "wb");
  if (file.stream == nullptr) {
    ::close(fd);
    DiscardPendingFile(file);
    return false;
  }
  return true;
}

namespace {

// Gives an unnamed pending file a fresh temporary name beside its target.
bool NamePendingFile(PendingFile& file, const std::string& target) {
  char fdPath[64];
  if (!ProcFdPath(::fileno(file.stream), fdPath)) return false;
  const std::string folder = FolderOf(target);
  for (int attempt = 0; attempt < internal::kNameAttempts; ++attempt) {
    std::string name = folder + internal::TempFileName();
    const int slot = RegisterName(name);
    if (slot < 0) return false;
    if (::linkat(AT_FDCWD, fdPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file.name = std::move(name);
      file.slot = slot;
      return true;
    }
    const int error = errno;
    internal::ReleasePath(slot);
    if (error != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool PublishPendingFile(PendingFile& file, const std::string& target) {
  if (file.stream == nullptr) return false;
  // fflush counts: data still buffered is written here, and a full disk or a
  // file size limit may only show up now.
  bool ok = std::fflush(file.stream) == 0 && !std::ferror(file.stream);
  struct stat existing {};
  if (ok && ::stat(target.c_str(), &existing) == 0) {
    // A rename would replace a file this user may not write; opening it for
    // writing would have been refused, so the export is too.
    ok = ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 &&
         ::fchmod(::fileno(file.stream), existing.st_mode & 0777) == 0;
  }
  if (ok && file.name.empty()) ok = NamePendingFile(file, target);
  ok = std::fclose(file.stream) == 0 && ok;
  file.stream = nullptr;
  if (ok) ok = ::rename(file.name.c_str(), target.c_str()) == 0;
  return internal::SettlePendingFile(file, ok);
}

namespace internal {
void RemoveNamedFile(const std::string& name) { ::unlink(name.c_str()); }
}  // namespace internal

}  // namespace quarv::platform
