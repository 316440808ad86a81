#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/read_whole.h"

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

}  // namespace

bool IsSeparator(char c) { return c == '/'; }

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

ReadStatus ReadRegularFile(const std::string& path, FileCopy& out) {
  // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO;
  // the type check below then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ReadStatus::kNotAFile;

  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return ReadStatus::kNotAFile;
  }

  const ReadStatus status = ReadWhole(
      static_cast<std::uint64_t>(info.st_size),
      [fd](std::uint8_t* into, std::uint32_t count) -> long long {
        ssize_t n;
        do {
          n = ::read(fd, into, count);
        } while (n < 0 && errno == EINTR);
        return n;
      },
      out);
  ::close(fd);
  return status;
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

std::FILE* CreateNewFile(const std::string& path, bool* exists) {
  *exists = false;
  // 0666 lets the umask decide, as it would for any file the user creates.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return stream;
}

bool MoveFileOver(const std::string& from, const std::string& target) {
  return ::rename(from.c_str(), target.c_str()) == 0;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace quarv::platform
