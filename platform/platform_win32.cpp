// Narrow-character run-time library and Win32 calls only: the tool takes its
// paths as the console hands them over, in the active code page.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/read_whole.h"

namespace quarv::platform {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

Buffer AllocateBuffer(std::uint64_t size, bool zeroed) {
  if (size > SIZE_MAX) return Buffer();
  const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
  return Buffer(static_cast<std::uint8_t*>(zeroed ? std::calloc(n, 1) : std::malloc(n)));
}

ReadStatus ReadRegularFile(const std::string& path, FileCopy& out) {
  // _open fails on a folder here, unlike fopen on POSIX; devices (CON, NUL)
  // and pipes open, so the type is checked as well.
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return ReadStatus::kNotAFile;

  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return ReadStatus::kNotAFile;
  }

  const ReadStatus status = ReadWhole(
      static_cast<std::uint64_t>(info.st_size),
      [fd](std::uint8_t* into, std::uint32_t count) -> long long { return ::_read(fd, into, count); }, out);
  ::_close(fd);
  return status;
}

bool ListQuarvEntries(const std::string& folder, std::vector<std::string>& names) {
  // The search itself ignores case and decides what "*.quarv" matches; its
  // order is kept as reported.
  const std::string pattern = folder + "\\*.quarv";
  struct __finddata64_t match {};
  const intptr_t handle = ::_findfirst64(pattern.c_str(), &match);
  if (handle == -1) return false;
  names.clear();
  do {
    names.emplace_back(match.name);
  } while (::_findnext64(handle, &match) == 0);
  ::_findclose(handle);
  return true;
}

std::FILE* CreateNewFile(const std::string& path, bool* exists) {
  *exists = false;
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (stream == nullptr) {
    ::_close(fd);
    ::DeleteFileA(path.c_str());
  }
  return stream;
}

bool MoveFileOver(const std::string& from, const std::string& target) {
  // Plain rename() refuses an existing target on Windows.
  return ::MoveFileExA(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const std::string& path) { ::DeleteFileA(path.c_str()); }

unsigned long ProcessId() { return static_cast<unsigned long>(::_getpid()); }

}  // namespace quarv::platform
