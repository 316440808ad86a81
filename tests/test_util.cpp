#include "tests/test_util.h"

#include "image/dds_writer.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#endif

namespace quarv::test {

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("quarv-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
#ifndef _WIN32
  // Whatever the umask, a tool run as nobody can reach what a test hands it.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write a test file");
#ifndef _WIN32
  // Readable by a tool run as nobody, whatever the umask; a file system
  // without modes (FAT) refuses, and has nothing to keep anyone out.
  std::error_code ignored;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ignored);
#endif
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read a test file");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path U8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8(const fs::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

fs::path Reach(const std::string& utf8) {
#ifdef _WIN32
  return U8Path("\\\\?\\" + utf8);
#else
  return U8Path(utf8);
#endif
}

std::string FolderOfLength(const fs::path& root, std::size_t length) {
  std::string folder = Utf8(root);
  const std::string separator(1, platform::kSeparator);
  while (length > folder.size() + 101) {
    folder += separator + std::string(100, 'd');
    fs::create_directory(Reach(folder));
  }
  folder += separator + std::string(length - folder.size() - 1, 'e');
  fs::create_directory(Reach(folder));
  return folder;
}

std::vector<std::string> ListNames(const fs::path& folder) {
  std::vector<std::string> names;
#ifdef _WIN32
  // The run-time library's directory iterator keeps to the plain form's
  // length limit even for "\\?\" paths; the system's search does not.
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder.wstring() + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list a test folder");
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::u8string utf8 = fs::path(name).u8string();
    names.emplace_back(utf8.begin(), utf8.end());
  } while (FindNextFileW(search, &found));
  FindClose(search);
#else
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
#endif
  std::sort(names.begin(), names.end());
  return names;
}

// Built with the production header encoder, which is sound only because
// EncodeDdsHeader.EveryByteOfA64By32Dxt5 (dds_writer_test.cpp) pins every one
// of its 128 bytes against a table written out by hand, and
// EncodeDdsHeader.DimensionsAreLittleEndianAndFourCCAsGiven the fields that
// change with the size and the tag. Without those two, a wrong header here
// would agree with a wrong header in the tool.
Bytes ExpectedDds(const char* tag, const Bytes& payload, std::uint32_t width, std::uint32_t height) {
  const DdsHeader header = EncodeDdsHeader(width, height, reinterpret_cast<const std::uint8_t*>(tag));
  Bytes dds(kDdsHeaderSize + payload.size());
  std::copy(header.begin(), header.end(), dds.begin());
  std::copy(payload.begin(), payload.end(), dds.begin() + kDdsHeaderSize);
  return dds;
}

Bytes ExpectedSmallDds(std::uint8_t fill) { return ExpectedDds("DXT1", testkit::SmallDxtPayload(fill)); }

Bytes QuarvDds(const char* tag, const Bytes& payload, std::uint32_t width, std::uint32_t height) {
  const DdsHeader header = EncodeStandardDdsHeader(
      width, height, std::string_view(tag) == "DXT1" ? BlockFormat::kBc1 : BlockFormat::kBc3, payload.size());
  Bytes dds(kDdsHeaderSize + payload.size());
  std::copy(header.begin(), header.end(), dds.begin());
  std::copy(payload.begin(), payload.end(), dds.begin() + kDdsHeaderSize);
  return dds;
}

Bytes QuarvSmallDds(std::uint8_t fill) { return QuarvDds("DXT1", testkit::SmallDxtPayload(fill)); }

#ifdef _WIN32
const std::int64_t kTimeUnitsPerSecond = 10000000;

FileTimes TimesOf(const fs::path& path) {
  FileTimes times;
  const HANDLE handle = ::CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILE_BASIC_INFO basic{};
  const bool read = handle != INVALID_HANDLE_VALUE &&
                    ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  EXPECT_TRUE(read) << "the times of " << path.string() << " cannot be read";
  times.modified = basic.LastWriteTime.QuadPart;
  times.changed = basic.ChangeTime.QuadPart;
  return times;
}

void SetModifiedTime(const fs::path& path, std::int64_t modified) {
  const HANDLE handle = ::CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(modified);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(modified) >> 32);
  const bool set = handle != INVALID_HANDLE_VALUE && ::SetFileTime(handle, nullptr, nullptr, &time) != 0;
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  EXPECT_TRUE(set) << "the time of " << path.string() << " cannot be set";
}
#else
const std::int64_t kTimeUnitsPerSecond = 1000000000;

FileTimes TimesOf(const fs::path& path) {
  FileTimes times;
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << "the times of " << path.string() << " cannot be read";
  times.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kTimeUnitsPerSecond + info.st_mtim.tv_nsec;
  times.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * kTimeUnitsPerSecond + info.st_ctim.tv_nsec;
  return times;
}

void SetModifiedTime(const fs::path& path, std::int64_t modified) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(modified / kTimeUnitsPerSecond);
  times[1].tv_nsec = static_cast<long>(modified % kTimeUnitsPerSecond);
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << "the time of " << path.string() << " cannot be set";
}
#endif

void WaitPastChangeOf(const fs::path& path) {
  const std::int64_t changed = TimesOf(path).changed;
  const fs::path probe = path.parent_path() / ".quarv-test-clock";
  // A tick is a few milliseconds at most; a clock that never moves fails
  // the test rather than hang it.
  for (int tries = 0; tries < 100000; ++tries) {
    WriteBytes(probe, Bytes{1});
    const bool past = TimesOf(probe).modified > changed;
    std::error_code ignored;
    fs::remove(probe, ignored);
    if (past) return;
  }
  ADD_FAILURE() << "the file system's clock does not move past " << path.string();
}

ToolOptions InFolder(const TempDir& dir) {
  ToolOptions options;
  options.workDir = dir.path().string();
  return options;
}

std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::kSeparator;
  }
  return path;
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
#ifdef _WIN32
    text += line + "\r\n";
#else
    text += line + "\n";
#endif
  }
  return text;
}

namespace {

void ReadCaptured(const std::string& outPath, const std::string& errPath, ToolRun& run) {
  const Bytes out = ReadBytes(outPath);
  const Bytes err = ReadBytes(errPath);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
}

}  // namespace

#ifdef _WIN32
namespace {

// The quoting that the run-time library's argument parser undoes: backslashes
// are literal except before a quote, where they and the quote are escaped.
std::string QuoteArgument(const std::string& arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

HANDLE InheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

// The command line goes over in UTF-16, as a console hands it to a program:
// every name arrives whatever the code page.
ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
  TempDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  std::string commandLine = QuoteArgument(options.executable.empty() ? QUARV_EXE : options.executable);
  for (const std::string& arg : args) {
    commandLine.push_back(' ');
    commandLine += QuoteArgument(arg);
  }
  std::wstring wideCommandLine = Wide(commandLine);

  ToolRun run;
  HANDLE out = InheritableFile(outPath);
  HANDLE err = InheritableFile(errPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE in = INVALID_HANDLE_VALUE;
  if (options.input) {
    const std::string inPath = capture / "stdin";
    WriteBytes(inPath, Bytes(options.input->begin(), options.input->end()));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in = CreateFileW(Wide(inPath).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // The child inherits this environment; the variables are put back after.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : options.env) {
    char old[1024];
    const DWORD n = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    saved.emplace_back(name, n > 0 && n < sizeof old ? std::string(old, n) : std::string("\x01"));
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  const std::wstring workDir = Wide(options.workDir);
  // Under a loaded wine a start now and then fails with ERROR_INTERNAL_ERROR
  // before the program runs at all; such a start is tried again.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    started = CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
    startError = started ? 0 : GetLastError();
    if (started || startError != ERROR_INTERNAL_ERROR) break;
    Sleep(200);
  }
  for (const auto& [name, value] : saved) {
    SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
  }
  CloseHandle(out);
  CloseHandle(err);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!started) {
    run.err = "could not start the tool (" +
              (options.executable.empty() ? std::string(QUARV_EXE) : options.executable) + "): error " +
              std::to_string(startError) + "\n";
    ADD_FAILURE() << run.err;
    return run;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.exitCode = static_cast<int>(code);
  ReadCaptured(outPath, errPath, run);
  return run;
}
#else
namespace {

constexpr uid_t kNobody = 65534;

#if defined(__x86_64__)
// A seccomp filter that makes the system calls answer as a file system or a
// file would: openat() with O_TMPFILE fails as where there are no unnamed
// files, copy_file_range() fails (or copies nothing), pread() past an
// offset finds the end, as when the file shrank, and a large splice() is
// refused, so that the system's copy stops part-way.
bool InstallFilter(const ToolOptions& options) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_filter loadNumber = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  using Rule = std::initializer_list<sock_filter>;
  // Each rule starts by loading the call's number and falls through to the next.
  if (options.refuseUnnamedFiles) {
    filter.insert(filter.end(),
                  Rule{
                      loadNumber,
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // flags, low word
                      // The bit of its own: the C library's __O_TMPFILE holds O_DIRECTORY
                      // too, and opendir() must go on working.
                      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 020000000, 0, 1),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
                  });
  }
  if (options.kernelCopyAnswer >= 0) {
    filter.insert(filter.end(),
                  Rule{
                      loadNumber,
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 0, 1),
                      // An errno of 0 makes the call answer 0: nothing copied.
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(options.kernelCopyAnswer)),
                  });
  }
  if (options.readsEndAt != 0) {
    filter.insert(filter.end(),
                  Rule{
                      loadNumber, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 3),
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),  // offset, low word
                      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<std::uint32_t>(options.readsEndAt), 0, 1),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // answers 0 bytes: the end
                  });
  }
  if (options.spliceRefusedFrom != 0) {
    filter.insert(filter.end(),
                  Rule{
                      loadNumber,
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_splice, 0, 3),
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // length, low word
                      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<std::uint32_t>(options.spliceRefusedFrom), 0, 1),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
                  });
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#else
bool InstallFilter(const ToolOptions&) { return false; }
#endif

}  // namespace

bool RunningAsRoot() { return geteuid() == 0; }

void GiveToToolUser(const std::string& path) {
  if (RunningAsRoot() && lchown(path.c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("cannot hand over " + path);
  }
}

namespace {

// Nobody must be able to reach the program it runs, while the build tree may
// lie under a folder only its owner may enter (a home folder, any mktemp -d).
// So runs as nobody start a copy, made once per test program in a fresh
// folder everyone may enter and removed at the end.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& program) {
    std::string folder = (fs::temp_directory_path() / "quarv-tool-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
      error_ = "cannot make a folder for a copy of the tool in " + fs::temp_directory_path().string() + ": " +
               std::strerror(errno);
      return;
    }
    folder_ = folder;
    path_ = (folder_ / fs::path(program).filename()).string();
    std::error_code ec;
    fs::copy_file(program, path_, ec);
    if (ec || chmod(folder_.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) {
      error_ = std::string("cannot copy the tool to ") + path_ + ": " + (ec ? ec.message() : std::strerror(errno));
    }
  }
  ~ReachableCopy() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  fs::path folder_;
  std::string path_;
  std::string error_;
};

// What the child could not do before the tool ran, as it tells the parent
// through a pipe that closes by itself when the tool starts, and the exit
// code it then ends with.
struct StartStep {
  const char* what;
  int exitCode;
};
constexpr StartStep kCapture{"open the capture files", 120}, kWorkDir{"enter the working folder", 121},
    kFileSizeLimit{"set the file size limit", 122}, kExecute{"execute", 123}, kBecomeNobody{"become nobody", 124},
    kFilter{"install the system call filter", 125}, kDescriptorLimit{"set the descriptor limit", 126},
    kProcessLimit{"set the process limit", 127}, kAddressSpaceLimit{"set the address space limit", 128},
    kInput{"open the standard input", 129};
// The child is a copy of the parent, so a step's address means the same
// step on both sides of the pipe.
struct StartFailure {
  const StartStep* step;
  int error;
};

}  // namespace

StartedTool StartTool(const std::vector<std::string>& args, const ToolOptions& options) {
  StartedTool tool;
  tool.capture = std::make_shared<TempDir>();
  tool.outPath = *tool.capture / "stdout";
  tool.errPath = *tool.capture / "stderr";
  const bool asNobody = options.unprivileged && RunningAsRoot();
  // Any user the child becomes must reach the program, wherever the
  // checkout lies (a folder only its owner may enter included).
  const bool asOtherUser = RunningAsRoot() && (options.unprivileged || options.processLimit != 0);
  std::string program = options.executable.empty() ? std::string(QUARV_EXE) : options.executable;
  if (asOtherUser) {
    // One copy per program, kept until the tests end.
    static std::map<std::string, std::unique_ptr<ReachableCopy>> copies;
    std::unique_ptr<ReachableCopy>& copy = copies[program];
    if (!copy) copy = std::make_unique<ReachableCopy>(program);
    if (!copy->error().empty()) {
      tool.startError = "could not start the tool as another user: " + copy->error();
      return tool;
    }
    program = copy->path();
  }
  std::string inPath;
  if (options.input) {
    inPath = *tool.capture / "stdin";
    WriteBytes(inPath, Bytes(options.input->begin(), options.input->end()));
  }
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  WriteBytes(tool.outPath, {});  // stays empty when the output goes elsewhere
  const bool filtered = options.refuseUnnamedFiles || options.kernelCopyAnswer >= 0 || options.readsEndAt != 0 ||
                        options.spliceRefusedFrom != 0;
  // A user id of its own: a process limit counts every process of the user.
  const uid_t loneUser = static_cast<uid_t>(60000 + getpid() % 5000);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    tool.startError = std::string("could not start the tool: no pipe: ") + std::strerror(errno);
    return tool;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    auto fail = [&](const StartStep& step) {
      const StartFailure failure{&step, errno};
      [[maybe_unused]] const ssize_t n = write(report[1], &failure, sizeof failure);
      _exit(step.exitCode);
    };
    const int out =
        options.outputTo >= 0 ? options.outputTo : open(tool.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(tool.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) fail(kCapture);
    if (!inPath.empty()) {
      const int in = open(inPath.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) fail(kInput);
    }
    // Nothing the test runner left open (ctest's own pipes) reaches the tool,
    // whose descriptor limit would otherwise be spent before it starts; the
    // report pipe closes by itself when the tool starts.
    const unsigned keep = static_cast<unsigned>(report[1]);
    if (keep > 3) syscall(SYS_close_range, 3u, keep - 1, 0u);
    syscall(SYS_close_range, keep + 1, ~0u, 0u);
    for (const int fd : options.closed) close(fd);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) fail(kWorkDir);
    // Whatever the test runner inherited, the tool starts as from a shell:
    // no signal ignored or blocked.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    if (options.ignoreHangup) signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    const struct {
      std::uint64_t value;  // 0: none
      int resource;
      const StartStep& step;
    } limits[] = {{options.fileSizeLimit, RLIMIT_FSIZE, kFileSizeLimit},
                  {options.descriptorLimit, RLIMIT_NOFILE, kDescriptorLimit},
                  {options.addressSpaceLimit, RLIMIT_AS, kAddressSpaceLimit},
                  {options.processLimit, RLIMIT_NPROC, kProcessLimit}};
    for (const auto& l : limits) {
      const rlimit limit{l.value, l.value};
      if (l.value != 0 && setrlimit(l.resource, &limit) != 0) fail(l.step);
    }
    if (options.processLimit != 0 && RunningAsRoot() &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(loneUser) != 0)) {
      fail(kBecomeNobody);
    }
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      fail(kBecomeNobody);
    }
    if (filtered && !InstallFilter(options)) fail(kFilter);
    execv(argv[0], argv.data());
    fail(kExecute);
  }
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    tool.startError = std::string("could not start the tool: fork: ") + std::strerror(errno);
    return tool;
  }
  tool.pid = child;
  // The pipe ends when the tool runs (end of file) or the child says why not.
  StartFailure failure{};
  ssize_t n;
  do {
    n = read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    tool.startError = std::string("could not start the tool") + (asNobody ? " as nobody" : "") + ": cannot " +
                      failure.step->what + (failure.step == &kExecute ? " " + program : "") + ": " +
                      std::strerror(failure.error);
  }
  return tool;
}

bool HoldsUnnamedFileIn(int pid, const fs::path& folder) {
  // Linux shows such a file as "/folder/#inode (deleted)".
  const std::string prefix = folder.string() + "/#";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(entry.path(), ec).string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool WaitWhileRunning(int pid, const std::function<bool()>& ready) {
  for (;;) {
    if (ready()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      return false;
    }
    usleep(1000);
  }
}

ToolRun FinishTool(const StartedTool& tool) {
  ToolRun run;
  int status = 0;
  rusage usage{};
  if (tool.pid >= 0 && wait4(tool.pid, &status, 0, &usage) != tool.pid) return run;
  if (!tool.startError.empty()) {
    ADD_FAILURE() << tool.startError;
    run.err = tool.startError + "\n";
    return run;
  }
  run.maxRssKiB = usage.ru_maxrss;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ReadCaptured(tool.outPath, tool.errPath, run);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
  return FinishTool(StartTool(args, options));
}
#endif

ToolRun RunQuarv(const std::vector<std::string>& args, ToolOptions options) {
  options.executable = QUARV_CLI_EXE;
  return RunTool(args, options);
}

std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "quarv";
  for (const std::string& arg : args) shown += " '" + arg + "'";
  return shown;
}

void ExpectQuarvCase(const QuarvCase& c, const TempDir& dir, bool outEmptyOnError) {
  const ToolRun run = RunQuarv(c.args, InFolder(dir));
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_NE(run.out.find(c.inOut), std::string::npos) << run.out;
  if (c.inErr.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    if (outEmptyOnError) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
  }
}

}  // namespace quarv::test
