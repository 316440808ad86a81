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

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/buffer.h"
#include "platform/console.h"
#include "platform/folder_stamps.h"
#include "platform/input_file.h"
#include "platform/internal.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "platform/win32_paths.h"
#include "text/case_fold.h"

namespace quarv::platform {
namespace {

// WTF-8 both ways, by hand: the system's UTF-8 conversion turns a lone
// surrogate into U+FFFD, and "x\uD800.quarv" would then name the file
// "x\uFFFD.quarv".
std::wstring Widen(const std::string& text) { return win32::WideFromWtf8(text); }

std::string Narrow(const wchar_t* text, std::size_t length) { return win32::Wtf8FromWide(text, length); }

// The full path of `wide` (not a literal one), resolved against the current
// folder; empty when it cannot be made.
std::wstring FullPathOf(const std::wstring& wide) {
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return std::wstring();
  full.resize(got);
  return full;
}

// The form in which the system accepts `path` (see win32::SystemPathFor):
// the plain form is limited by the length of the full path, so that is made
// first. A literal path is never resolved: GetFullPathNameW takes "\??\C:\x"
// for a folder "??" on the current drive.
std::wstring SystemPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty() || win32::IsLiteralPath(wide)) return wide;
  return win32::SystemPathFor(wide, FullPathOf(wide));
}

// SystemPath, but always of the full path. ReplaceFileW looks for room for
// its backup in the folder part of the name it is given, and wine's fails
// for a bare name, whose folder part is empty.
std::wstring FullSystemPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty() || win32::IsLiteralPath(wide)) return wide;
  const std::wstring full = FullPathOf(wide);
  return full.empty() ? wide : win32::SystemPathFor(full, full);
}

BOOL WINAPI RemovePendingFilesOnClose(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      internal::StopAndRemovePending([](const wchar_t* path) { ::DeleteFileW(path); });
      // With the status the default handler gives, but at once: its
      // ExitProcess runs the run-time library's exit code while the workers
      // still run, and waits forever for a lock that one of them held.
      ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

// The standard handle `which` when it is a console, else nullptr.
HANDLE ConsoleHandle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

bool IsConsole(DWORD which) { return ConsoleHandle(which) != nullptr; }

// With the volume's serial number, what makes a file itself.
std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// The file's change time, in the unit of Ticks: kept in FILE_BASIC_INFO
// alone, which the other queries and a listing leave out. 0 when the file
// system keeps none or will not say.
std::int64_t ChangeTicks(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return 0;
  return static_cast<std::int64_t>(basic.ChangeTime.QuadPart);
}

}  // namespace

void PrepareProcess() {
  // A standard handle that is missing or no longer valid could come back as
  // an output's handle, and result lines would go into an exported image;
  // the null device takes its place first, for the system's handles and the
  // run-time library's descriptors alike.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      ::SetLastError(NO_ERROR);
      if (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR) continue;
    }
    const HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    const std::intptr_t handle = ::_get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;  // -2: the library's mark for "no console"
    const int null = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (null >= 0 && null != fd) {
      ::_dup2(null, fd);
      ::_close(null);
    }
  }
  ::SetConsoleCtrlHandler(RemovePendingFilesOnClose, TRUE);
}

std::size_t FileNameStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  // "D:wall.quarv" names wall.quarv in drive D's current folder.
  const bool drive =
      path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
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

namespace {

// The path as the file system compares it, before the shared fold: an
// existing file's 8.3 short name is that file, so its long name stands for
// it, upper-cased as the file system does.
std::string LongUpperPath(const std::string& path) {
  const std::wstring system = SystemPath(path);
  std::wstring wide = system;
  // Each call looks up every folder on the way: asked once with room for a
  // longer name, and only again when that was not room enough.
  std::wstring longer(system.size() + MAX_PATH, L'\0');
  DWORD got = ::GetLongPathNameW(system.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
  if (got >= longer.size()) {
    longer.assign(got, L'\0');
    got = ::GetLongPathNameW(system.c_str(), longer.data(), got);
  }
  if (got > 0 && got < longer.size()) {
    longer.resize(got);
    wide = std::move(longer);
  }
  if (!wide.empty()) {
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), wide.data(),
                    static_cast<int>(wide.size()), nullptr, nullptr, 0);
  }
  return Narrow(wide.data(), wide.size());
}

}  // namespace

// Some of the folder's names may be on an exFAT or FAT drive, whose tables
// fold what the shared one does.
std::uint64_t SameNameHash(const std::string& path) { return text::HashOfUpperCaseUtf8(LongUpperPath(path)); }

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::Open(const std::string& path, Error& why) {
  why = Error::kNotAFile;
  if (handle_ != -1) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; devices (CON,
  // NUL) and pipes do, so the type is checked as well.
  const HANDLE handle =
      ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = InputErrorOf(static_cast<int>(::GetLastError()));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  modified_ = Ticks(info.ftLastWriteTime);
  device_ = info.dwVolumeSerialNumber;
  file_ = FileIndex(info);
  names_ = info.nNumberOfLinks;
  why = Error::kNone;
  return true;
}

// Asked only when an up-to-date check wants it: an export that writes its
// output has no use for it.
std::int64_t InputFile::ChangedTime() const {
  return handle_ == -1 ? 0 : ChangeTicks(reinterpret_cast<HANDLE>(handle_));
}

// Windows has no in-kernel copy between two open files, so the shared copy
// loop serves.
IoResult InputFile::Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t count) {
  for (std::uint64_t got = 0; got < count;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    const std::uint64_t left = count - got;
    const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    // An error, or the file ended before its size.
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into + got, want, &n, &at) || n == 0) {
      return IoResult::SourceEnded();
    }
    got += n;
  }
  return IoResult::Done();
}

bool FileToReplace(const std::string& path, std::string& file) {
  const std::wstring system = SystemPath(path);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    file = path;
    return true;
  }
  // The system follows the links on opening; the handle then names the end.
  const HANDLE handle = ::CreateFileW(system.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring resolved(MAX_PATH, L'\0');
  const auto ask = [&] {
    return ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()), VOLUME_NAME_DOS);
  };
  DWORD length = ask();
  if (length >= resolved.size()) {
    resolved.resize(length + 1);
    length = ask();
  }
  ::CloseHandle(handle);
  if (length == 0 || length >= resolved.size()) return false;
  file = Narrow(resolved.data(), length);  // the literal "\\?\" form, which every call here takes as it is
  return true;
}

bool StampOf(const std::string& path, FileStamp& stamp) {
  // Opened for no access at all: a folder opens too, and nothing is read.
  const HANDLE handle =
      ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  if (known) {
    stamp.modified = Ticks(info.ftLastWriteTime);
    stamp.changed = ChangeTicks(handle);
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file = FileIndex(info);
    stamp.regular = ::GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    stamp.identified = true;
  }
  ::CloseHandle(handle);
  return known;
}

IoResult PendingFile::Create() {
  const std::string folder = internal::FolderOf(target_);
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Registered before it exists, so that a console close at any moment
  // removes it; FILE_SHARE_DELETE lets the handler do so while it is open.
  const IoResult made = internal::MakeUnderFreshName(
      folder, target_.size() - folder.size(),
      [&handle](const std::string& name, int& error) {
        handle = ::CreateFileW(SystemPath(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return internal::Attempt::kMade;
        error = static_cast<int>(::GetLastError());
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? internal::Attempt::kNameTaken
                                                                           : internal::Attempt::kFailed;
      },
      name_, slot_);
  if (!made.ok()) return made;
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return IoResult::Failed(Error::kWriteFailed);
  }
  stream_ = ::_fdopen(fd, "wb");
  if (stream_ == nullptr) {
    ::_close(fd);
    return IoResult::Failed(Error::kWriteFailed);
  }
  return IoResult::Done();
}

namespace {

// Failures of the final replace that another process causes by holding the
// output open for a moment (an indexer, a virus scanner, a thumbnail maker).
bool IsPassingLock(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

}  // namespace

IoResult PendingFile::PutInPlace() {
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!closed) return IoResult::Failed(Error::kWriteFailed);
  const std::wstring system = FullSystemPath(target_);
  const std::wstring temporary = FullSystemPath(name_);
  WIN32_FIND_DATAW older{};
  const HANDLE search =
      ::FindFirstFileExW(system.c_str(), FindExInfoStandard, &older, FindExSearchNameMatch, nullptr, 0);
  const bool exists = search != INVALID_HANDLE_VALUE;
  if (exists) {
    ::FindClose(search);
    // A name the system answers for with another file's long name is that
    // file's 8.3 short name ("LONG~M1R.DDS"): replacing it would overwrite an
    // unrelated file.
    const std::wstring asked = Widen(target_.substr(FileNameStart(target_)));
    if (::CompareStringOrdinal(asked.c_str(), -1, older.cFileName, -1, TRUE) != CSTR_EQUAL) {
      return IoResult::Failed(Error::kShortNameOfOther);
    }
    if ((older.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return IoResult::Failed(Error::kOutputIsFolder);
    // Replacing keeps a read-only file as readily as any other; opening it
    // for writing would have been refused, so the export is too.
    if ((older.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return IoResult::Failed(Error::kReadOnlyOutput);
  }
  return internal::RetryWhileInUse([&]() {
    internal::NamingSection section;
    if (!section.open()) return IoResult::Failed(Error::kInterrupted);
    // ReplaceFile keeps the older output's attributes, security descriptor
    // and alternate streams; a new output is only moved into place, and
    // loses the hidden mark the file had while it was pending.
    const bool placed =
        exists ? ::ReplaceFileW(system.c_str(), temporary.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0
               : ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL) &&
                     ::MoveFileExW(temporary.c_str(), system.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (placed) return Placed();
    const DWORD error = ::GetLastError();
    return IoResult::Failed(IsPassingLock(error) ? Error::kInUse : internal::ErrorOf(static_cast<int>(error)));
  });
}

int LastSystemError() { return static_cast<int>(::GetLastError()); }

std::string SystemErrorText(int system) {
  wchar_t text[512];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(system), 0, text, 512, nullptr);
  std::string words = length > 0 ? Narrow(text, length) : "error " + std::to_string(system);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words;
}

// A process here has no address-space limit of its own to leave room in.
unsigned ThreadsTheAddressSpaceAllows() { return UINT_MAX; }

// The owner goes with the security descriptor that ReplaceFile keeps: there
// is nothing to foresee.
Error CheckTarget(const std::string& target, bool) {
  // The nearest folder that is there: the ones missing below it would be
  // made in it. Whether this user may write it only the attempt tells.
  std::string folder = internal::FolderOf(target);
  bool missing = false;
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(folder.empty() ? "." : folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Error::kFolderIsFile;
      break;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || folder.empty()) {
      return internal::ErrorOf(static_cast<int>(error));
    }
    missing = true;
    while (!folder.empty() && IsSeparator(folder.back()) && folder.back() != ':') folder.pop_back();
    const std::string above = internal::FolderOf(folder);
    if (above == folder) break;  // a drive's root
    folder = above;
  }
  if (missing) return Error::kNone;
  const DWORD older = ::GetFileAttributesW(SystemPath(target).c_str());
  if (older == INVALID_FILE_ATTRIBUTES) return Error::kNone;
  if ((older & FILE_ATTRIBUTE_DIRECTORY) != 0) return Error::kOutputIsFolder;
  if ((older & FILE_ATTRIBUTE_READONLY) != 0) return Error::kReadOnlyOutput;
  return Error::kNone;
}

namespace internal {

bool WriteNoticeText(const char* text, std::size_t length) {
  // Without its line end, which the console's call and text mode add.
  return WriteOutputLine(std::string(text, length > 0 ? length - 1 : 0));
}

}  // namespace internal

namespace internal {

unsigned AffinityCount() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

bool WriteConsoleLine(const std::string& line) {
  const HANDLE out = ConsoleHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr) return false;
  // A console shows every name right whatever its code page.
  const std::wstring wide = Widen(line) + L"\r\n";
  DWORD written = 0;
  ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  return true;
}

std::string StreamText(const std::string& line) {
  // Files and pipes get valid UTF-8: U+FFFD for a lone surrogate.
  const std::wstring wide = Widen(line);
  return win32::Wtf8FromWide(wide.data(), wide.size(), true);
}

void* AllocateLarge(std::size_t) { return nullptr; }

int RegisterName(const std::string& name) {
  const std::wstring system = SystemPath(name);
  return RegisterPathUnits(system.c_str(), system.size());
}

void RemoveName(const std::string& name) { ::DeleteFileW(SystemPath(name).c_str()); }

Error MakeFolder(const std::string& path, bool& made) {
  const std::wstring system = SystemPath(path);
  made = ::CreateDirectoryW(system.c_str(), nullptr) != 0;
  if (made) return Error::kNone;
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Error::kNone : Error::kFolderIsFile;
  }
  return ErrorOf(static_cast<int>(error));
}

Error ErrorOf(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Error::kNoSpace;
    case ERROR_FILE_TOO_LARGE:
      return Error::kTooLarge;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Error::kFolderDenied;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return Error::kNoFolder;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Error::kInUse;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Error::kNoMemory;
    case ERROR_TOO_MANY_OPEN_FILES:
      return Error::kTooManyFiles;
    default:
      return Error::kWriteFailed;
  }
}

std::uint64_t StreamPosition(std::FILE* stream) {
  const __int64 at = ::_ftelli64(stream);
  return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

// The console handler runs on a thread of its own, so no thread it waits for
// is ever the one it interrupted.
void HoldInterrupts() {}
void ReleaseInterrupts() {}
void PauseBriefly() { ::Sleep(0); }

}  // namespace internal

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, ListOrder order) {
  entries.clear();
  WIN32_FIND_DATAW match{};
  const HANDLE search = ::FindFirstFileExW(SystemPath(JoinPath(folder, "*")).c_str(), FindExInfoBasic, &match,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;  // nothing in it
  // Sorted (kByName) in UTF-16 before the names become UTF-8, so the order
  // is the one the names have on this system, not that of their conversion.
  struct Wide {
    std::wstring name;
    EntryKind kind;
  };
  std::vector<Wide> found;
  do {
    const wchar_t* name = match.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    const DWORD attributes = match.dwFileAttributes;
    EntryKind kind = EntryKind::kFile;
    // A folder that is a reparse point is a junction or a link to a folder;
    // a file that is one opens as its target.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink : EntryKind::kFolder;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      kind = EntryKind::kOther;
    }
    found.push_back(Wide{name, kind});
  } while (::FindNextFileW(search, &match));
  const DWORD error = ::GetLastError();
  const bool complete = error == ERROR_NO_MORE_FILES;
  ::FindClose(search);
  if (order == ListOrder::kByName) {
    std::sort(found.begin(), found.end(), [](const Wide& a, const Wide& b) { return a.name < b.name; });
  }
  entries.reserve(found.size());
  for (Wide& entry : found) {
    entries.push_back(FolderEntry{Narrow(entry.name.data(), entry.name.size()), entry.kind});
    std::wstring().swap(entry.name);
  }
  ::SetLastError(complete ? ERROR_SUCCESS : error);
  return complete;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(SystemPath(path).c_str()) != 0; }

bool PathKind(const std::string& path, EntryKind& kind) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder
         : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? EntryKind::kOther
                                                      : EntryKind::kFile;
  return true;
}

bool OutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool ErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

void WriteErrorText(const std::string& text) {
  if (const HANDLE err = ConsoleHandle(STD_ERROR_HANDLE)) {
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

ConsoleState ProcessConsole() {
  ConsoleState state;
  DWORD processes[4] = {};
  state.processes = static_cast<unsigned>(::GetConsoleProcessList(processes, 4));
  state.inputIsConsole = IsConsole(STD_INPUT_HANDLE);
  state.outputIsConsole = IsConsole(STD_OUTPUT_HANDLE);
  return state;
}

void WaitForEnter() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  wchar_t c = 0;
  DWORD got = 0;
  while (::ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\r' && c != L'\n') {
  }
}

bool ReadListFile(const std::string& path, std::string& contents) {
  const bool standardInput = path == "-";
  const HANDLE file = standardInput
                          ? ::GetStdHandle(STD_INPUT_HANDLE)
                          : ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  contents.clear();
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      // A pipe whose writer has gone has simply ended.
      ok = ::GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (n == 0) break;
    contents.append(buffer, n);
  }
  if (!standardInput) ::CloseHandle(file);
  return ok;
}

// The up-to-date check's look-ups. Opening each output by name to learn its
// time (a CreateFileW, a query and a close) is where such a run spends most;
// one FindFirstFileExW listing of the output folder answers for every name
// in it. An asset is still looked up on its own: its file number tells an
// output that is the asset itself under another name.
namespace {

struct ListedEntry {
  std::wstring name;  // as the folder holds it
  std::int64_t modified = 0;
  DWORD attributes = 0;
  bool ambiguous = false;  // another entry has the same name but for case (a case-sensitive folder)
};

// A name as a case-insensitive folder compares it.
std::wstring Folded(std::wstring name) {
  if (!name.empty()) ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

struct FolderListing {
  std::string folder;         // as the outputs' paths spell it, separator included
  std::uint64_t written = 0;  // g_written when the listing started
  std::unordered_map<std::wstring, ListedEntry> byFolded;
};

// Files this process named or replaced so far: a listing taken before the
// latest is out of date. Writes that matter to a look-up (earlier jobs with
// the same output) are done before it starts.
std::atomic<std::uint64_t> g_written{0};

// Null when the folder cannot be listed (missing, refused): its names are
// then looked up one by one.
std::shared_ptr<const FolderListing> ListOutputFolder(const std::string& folder) {
  std::shared_ptr<FolderListing> listing;
  std::wstring pattern;
  try {
    listing = std::make_shared<FolderListing>();
    listing->folder = folder;
    pattern = SystemPath(folder + "*");
  } catch (...) {
    return nullptr;  // short of memory: the names are looked up one by one
  }
  listing->written = g_written.load();
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  bool whole = true;
  try {
    for (;;) {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") {
        ListedEntry entry;
        entry.name = name;
        entry.modified = Ticks(data.ftLastWriteTime);
        entry.attributes = data.dwFileAttributes;
        const auto [at, added] = listing->byFolded.emplace(Folded(name), std::move(entry));
        if (!added) at->second.ambiguous = true;
      }
      if (::FindNextFileW(find, &data) == 0) {
        whole = ::GetLastError() == ERROR_NO_MORE_FILES;
        break;
      }
    }
  } catch (...) {
    whole = false;
  }
  ::FindClose(find);
  if (!whole) return nullptr;
  return listing;
}

class OutputListings {
 public:
  // The folder's listing when one is known and current, or made now; null
  // when its names are better looked up one by one.
  std::shared_ptr<const FolderListing> Find(const std::string& folder) {
    {
      std::lock_guard lock(mutex_);
      for (Slot& slot : slots_) {
        if (slot.listing == nullptr || slot.listing->folder != folder) continue;
        slot.used = ++clock_;
        if (slot.listing->written == g_written.load()) return slot.listing;
        // Out of date: listed again only once its names have been looked up
        // one by one about a quarter as often as it holds names, so that a
        // folder being written costs a bounded share of listings.
        if (++slot.missed < std::max<std::size_t>(8, slot.listing->byFolded.size() / 4)) return nullptr;
        slot.listing.reset();
        break;
      }
    }
    std::shared_ptr<const FolderListing> listing = ListOutputFolder(folder);
    if (listing == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    Slot* oldest = &slots_[0];
    for (Slot& slot : slots_) {
      if (slot.listing == nullptr) {
        oldest = &slot;
        break;
      }
      if (slot.used < oldest->used) oldest = &slot;
    }
    oldest->listing = listing;
    oldest->used = ++clock_;
    oldest->missed = 0;
    return listing;
  }

 private:
  struct Slot {
    std::shared_ptr<const FolderListing> listing;
    std::uint64_t used = 0;
    std::size_t missed = 0;
  };
  std::mutex mutex_;
  Slot slots_[16];
  std::uint64_t clock_ = 0;
};

// Never destroyed: a worker may still look something up while the process ends.
OutputListings* const g_listings = new (std::nothrow) OutputListings;

}  // namespace

bool StampOfAsset(const std::string& path, FileStamp& stamp) { return StampOf(path, stamp); }

bool StampOfOutput(const std::string& path, FileStamp& stamp) {
  const std::size_t nameStart = FileNameStart(path);
  if (nameStart == 0 || nameStart == path.size() || g_listings == nullptr) return StampOf(path, stamp);
  std::shared_ptr<const FolderListing> listing;
  std::wstring name;
  try {
    listing = g_listings->Find(path.substr(0, nameStart));
    if (listing == nullptr) return StampOf(path, stamp);
    name = Widen(path.substr(nameStart));
    const auto found = listing->byFolded.find(Folded(name));
    if (found == listing->byFolded.end()) {
      // An 8.3 short name ("TEXTUR~1.DDS") names a file the listing holds
      // under its long name.
      if (name.find(L'~') != std::wstring::npos) return StampOf(path, stamp);
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    const ListedEntry& entry = found->second;
    // A link is listed as itself, and a name that matches only but for case
    // may or may not be this file: the system says.
    if (entry.ambiguous || entry.name != name || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return StampOf(path, stamp);
    }
    stamp.modified = entry.modified;
    stamp.changed = 0;  // a listing does not hold it: an output's is never asked
    stamp.regular = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    stamp.device = 0;
    stamp.file = 0;
    stamp.identified = false;
    return true;
  } catch (...) {
    return StampOf(path, stamp);
  }
}

void NoteWritten(const std::string&) { g_written.fetch_add(1); }

void StopHoldingFolders() {
  // A listing holds no handle.
}

std::string FullPath(const std::string& path) {
  const std::wstring wide = Widen(path.empty() ? std::string(".") : path);
  if (win32::IsLiteralPath(wide)) return path;
  const std::wstring full = FullPathOf(wide);
  return full.empty() ? std::string() : Narrow(full.data(), full.size());
}

}  // namespace quarv::platform
