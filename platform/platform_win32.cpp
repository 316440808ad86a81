// The wide (UTF-16) Win32 API throughout: the narrow one maps every name to
// the active code page with "best fit", which turns names outside it into
// '?' and others into a different, existing file's name. Above this file all
// strings are UTF-8 (WTF-8, for names with a lone surrogate); paths are
// converted at each call, and a path too long for the plain form reaches the
// system as "\\?\" + its full path.
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <thread>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32_paths.h"

namespace quarv::platform {
namespace {

// WTF-8 both ways, by hand: the system's UTF-8 conversion turns a lone
// surrogate into U+FFFD, and "x\uD800.quarv" would then name the file
// "x\uFFFD.quarv".
std::wstring Widen(const std::string& text) { return win32::WideFromWtf8(text); }

std::string Narrow(const wchar_t* text, std::size_t length) { return win32::Wtf8FromWide(text, length); }

// The form in which the system accepts `path` (see win32::SystemPathFor):
// the plain form is limited by the length of the full path, so that is made
// first. A literal path is never resolved: GetFullPathNameW takes "\??\C:\x"
// for a folder "??" on the current drive.
std::wstring SystemPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty() || win32::IsLiteralPath(wide)) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return wide;
  full.resize(got);
  return win32::SystemPathFor(wide, full);
}

BOOL WINAPI RemovePendingFilesOnClose(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      internal::RemoveRegisteredPaths([](const wchar_t* path) { ::DeleteFileW(path); });
      break;
    default:
      break;
  }
  return FALSE;  // on to the default handler, which ends the process as usual
}

bool FileIdentity(HANDLE handle, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

std::string FolderOf(const std::string& target) { return target.substr(0, FileNameStart(target)); }

}  // namespace

void PrepareProcess() { ::SetConsoleCtrlHandler(RemovePendingFilesOnClose, TRUE); }

unsigned AvailableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t FileNameStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  // "D:wall.quarv" names wall.quarv in drive D's current folder.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  return args;
}

void WriteOutputLine(const std::string& line) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && out != nullptr && ::GetConsoleMode(out, &mode)) {
    // A console shows every name right whatever its code page.
    const std::wstring wide = Widen(line) + L"\r\n";
    DWORD written = 0;
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Files and pipes get valid UTF-8, U+FFFD for a lone surrogate; text mode
  // turns '\n' into CR LF.
  const std::wstring wide = Widen(line);
  std::fputs(win32::Wtf8FromWide(wide.data(), wide.size(), true).c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string SameNameKey(const std::string& path) {
  // The file system compares names by upper-casing them.
  std::wstring wide = Widen(path);
  if (!wide.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                    wide.data(), static_cast<int>(wide.size()), nullptr, nullptr, 0);
  }
  return Narrow(wide.data(), wide.size());
}

Buffer AllocateBuffer(std::uint64_t size, bool zeroed) {
  if (size > SIZE_MAX) return Buffer();
  const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
  return Buffer(static_cast<std::uint8_t*>(zeroed ? std::calloc(n, 1) : std::malloc(n)));
}

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::Open(const std::string& path) {
  if (handle_ != -1) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; devices (CON,
  // NUL) and pipes do, so the type is checked as well.
  const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  device_ = info.dwVolumeSerialNumber;
  file_ = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

long long InputFile::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into, want, &got, &at)) {
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

// Windows has no in-kernel copy between two open files; one small buffer.
CopyStatus InputFile::CopyTo(std::uint64_t offset, std::uint64_t length, std::FILE* out) {
  return ByteSource::CopyTo(offset, length, out);
}

bool InputFile::IsSameFileAs(const std::string& path) const {
  const HANDLE other = ::CreateFileW(SystemPath(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  std::uint64_t volume = 0, index = 0;
  const bool same = FileIdentity(other, volume, index) && volume == device_ && index == file_;
  ::CloseHandle(other);
  return same;
}

bool ListQuarvEntries(const std::string& folder, std::vector<std::string>& names) {
  // The search itself ignores case and decides what "*.quarv" matches; its
  // order is kept as reported.
  WIN32_FIND_DATAW match{};
  const HANDLE search = ::FindFirstFileExW(SystemPath(JoinPath(folder, "*.quarv")).c_str(), FindExInfoBasic,
                                           &match, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return false;
  names.clear();
  do {
    names.push_back(Narrow(match.cFileName, std::wcslen(match.cFileName)));
  } while (::FindNextFileW(search, &match));
  ::FindClose(search);
  return true;
}

bool CreatePendingFile(const std::string& target, PendingFile& file) {
  const std::string folder = FolderOf(target);
  for (int attempt = 0; attempt < internal::kNameAttempts; ++attempt) {
    std::string name = folder + internal::TempFileName();
    const std::wstring system = SystemPath(name);
    // Registered before it exists, so that a console close at any moment
    // removes it; FILE_SHARE_DELETE lets the handler do so while it is open.
    const int slot = internal::RegisterPath(system.c_str(), system.size());
    if (slot < 0) return false;
    const HANDLE handle = ::CreateFileW(system.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      internal::ReleasePath(slot);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    file.name = std::move(name);
    file.slot = slot;
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(handle);
      DiscardPendingFile(file);
      return false;
    }
    file.stream = ::_fdopen(fd, "wb");
    if (file.stream == nullptr) {
      ::_close(fd);
      DiscardPendingFile(file);
      return false;
    }
    return true;
  }
  return false;
}

bool PublishPendingFile(PendingFile& file, const std::string& target) {
  if (file.stream == nullptr) return false;
  bool ok = std::fflush(file.stream) == 0 && !std::ferror(file.stream);
  ok = std::fclose(file.stream) == 0 && ok;
  file.stream = nullptr;
  const std::wstring system = SystemPath(target);
  // MoveFileEx replaces a read-only file as readily as any other; opening it
  // for writing would have been refused, so the export is too.
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) ok = false;
  // Plain rename() refuses an existing target here.
  if (ok) ok = ::MoveFileExW(SystemPath(file.name).c_str(), system.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  return internal::SettlePendingFile(file, ok);
}

namespace internal {
void RemoveNamedFile(const std::string& name) { ::DeleteFileW(SystemPath(name).c_str()); }
}  // namespace internal

}  // namespace quarv::platform
