// The parts of the platform layer that both platforms share: the copy loop,
// the pending file's life, fresh names, and the interrupt table.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform/buffer.h"
#include "platform/console.h"
#include "platform/input_file.h"
#include "platform/internal.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"

namespace quarv::platform {

// The one copy loop: every source that the system cannot copy from itself,
// and what a file's system copy left over.
IoResult ByteSource::CopyTo(std::uint64_t offset, std::uint64_t length, PendingFile& out) {
  constexpr std::size_t kChunk = 256 * 1024;
  // On the heap, where a shortage is an answer: the main thread's stack
  // grows on demand, and under an address-space limit (ulimit -v) a growth
  // that cannot be mapped ends the process.
  const Buffer chunk = AllocateBuffer(kChunk);
  if (chunk == nullptr) return IoResult::Failed(Error::kNoMemory);
  std::uint8_t* const buffer = chunk.get();
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kChunk));
    const IoResult read = Read(offset + done, buffer, n);
    if (!read.ok()) return read;
    if (std::fwrite(buffer, 1, n, out.stream()) != n) return internal::FailureOfErrno(errno);
    done += n;
  }
  return IoResult::Done();
}

unsigned MaxPendingFiles() { return internal::kSlots - 1; }

unsigned AvailableProcessors() {
  const unsigned bound = internal::AffinityCount();
  if (bound > 0) return bound;
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

namespace {

bool PutLine(const std::string& line, bool flush) {
  if (internal::WriteConsoleLine(line)) return true;
    // On Windows, text mode turns '\n' into CR LF.
#ifdef _WIN32
  const std::string text = internal::StreamText(line);
#else
  const std::string& text = line;  // a stream takes UTF-8 as it is
#endif
  const bool put = std::fputs(text.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF;
  return (!flush || std::fflush(stdout) == 0) && put && !std::ferror(stdout);
}

}  // namespace

bool WriteOutputLine(const std::string& line) { return PutLine(line, true); }

bool PutOutputLine(const std::string& line) {
  static const bool watched = OutputIsTerminal();
  return PutLine(line, watched);
}

bool FlushOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

Buffer AllocateBuffer(std::uint64_t size) {
  if (size > SIZE_MAX) return Buffer();
  const std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 1;
  if (void* large = internal::AllocateLarge(n)) return Buffer(static_cast<std::uint8_t*>(large));
  return Buffer(static_cast<std::uint8_t*>(std::malloc(n)));
}

Error LastStreamError() { return internal::ErrorOfErrno(errno); }

void AwaitTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

Error CreateFolders(const std::string& folder, bool* madeNow) {
  bool made = false;
  Error error = folder.empty() ? Error::kNone : internal::MakeFolder(folder, made);
  if (error == Error::kNoFolder) {
    // A folder above it is missing: that one is made first.
    std::string trimmed = folder;
    while (!trimmed.empty() && FileNameStart(trimmed) == trimmed.size()) trimmed.pop_back();
    const std::size_t nameStart = FileNameStart(trimmed);
    if (trimmed.empty() || nameStart == 0) {
      error = internal::MakeFolder(trimmed, made);
    } else {
      error = CreateFolders(trimmed.substr(0, nameStart));
      if (error == Error::kNone) error = internal::MakeFolder(trimmed, made);
    }
  }
  if (madeNow != nullptr) *madeNow = error == Error::kNone && made;
  return error;
}

bool InputFile::IsSameFileAs(const std::string& path) const {
  FileStamp other;
  return StampOf(path, other) && other.device == device_ && other.file == file_;
}

PendingFile::PendingFile(std::string target) : target_(std::move(target)) { state_ = Create(); }

PendingFile::~PendingFile() { Discard(); }

void PendingFile::Fail(IoResult failure) {
  if (state_.ok()) state_ = failure;
}

IoResult PendingFile::Publish() {
  if (stream_ == nullptr) {
    Discard();
    return state_.ok() ? IoResult::Failed(Error::kWriteFailed) : state_;
  }
  if (state_.ok()) {
    // fflush counts: data still buffered is written here, and a full disk or
    // a file size limit may only show up now.
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) state_ = internal::FailureOfErrno(errno);
  }
  std::uint64_t size = 0;
  if (state_.ok()) {
    size = internal::StreamPosition(stream_);
    state_ = PutInPlace();
  }
  Discard();
  if (state_.ok()) state_.bytes = size;
  return state_;
}

bool PendingFile::Announce(const std::string& line) {
  if (notice_ < 0) notice_ = internal::ArmNotice(line);
  return notice_ >= 0;
}

IoResult PendingFile::Placed() {
  if (notice_ >= 0) {
    internal::PublishNotice(notice_);
    announced_ = true;
  }
  name_.clear();
  internal::ReleaseSlot(slot_);
  slot_ = -1;
  return IoResult::Done();
}

void PendingFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!name_.empty()) internal::RemoveName(name_);
  internal::ReleaseSlot(slot_);
  slot_ = -1;
  name_.clear();
  if (notice_ >= 0 && !announced_) {
    internal::DropNotice(notice_);
    notice_ = -1;
  }
}

namespace internal {

std::string FolderOf(const std::string& target) { return target.substr(0, FileNameStart(target)); }

Error ErrorOfErrno(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return Error::kNoSpace;
    case EFBIG:
      return Error::kTooLarge;
    case EACCES:
    case EPERM:
    case EROFS:
      return Error::kFolderDenied;
    case ENOENT:
    case ENOTDIR:
      return Error::kNoFolder;
    case EISDIR:
      return Error::kOutputIsFolder;
    case ENOMEM:
      return Error::kNoMemory;
    case EMFILE:
    case ENFILE:
      return Error::kTooManyFiles;
    default:
      return Error::kWriteFailed;
  }
}

IoResult FailureOf(int error) { return IoResult::Failed(ErrorOf(error), error); }
IoResult FailureOfErrno(int error) { return IoResult::Failed(ErrorOfErrno(error), error); }

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2, kTakenByHandler = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  PathChar path[kSlotPathLength];
};

Slot g_slots[kSlots];
std::atomic<bool> g_stopping{false};
std::atomic<int> g_openWindows{0};
enum CleanupState : int { kNotStarted = 0, kRunning = 1, kFinished = 2 };
std::atomic<int> g_cleanup{kNotStarted};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

}  // namespace

std::string TempFileName(std::size_t nameLength) {
  // The clock and an address that moves with every start (ASLR) make each
  // process's sequence its own; the counter keeps threads apart.
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed =
      SplitMix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               SplitMix(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) ^
               reinterpret_cast<std::uintptr_t>(&counter));
  std::uint64_t bits = SplitMix(seed + counter.fetch_add(1, std::memory_order_relaxed));
  // ".~q" and up to five random characters, at least one; lower-case letters
  // and digits only: the same name on a file system that ignores case.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::size_t random = std::clamp<std::size_t>(nameLength, 4, 8) - 3;
  std::string name = ".~q";
  for (std::size_t i = 0; i < random; ++i) {
    name.push_back(kDigits[bits % 36]);
    bits /= 36;
  }
  return name;
}

IoResult MakeUnderFreshName(const std::string& folder, std::size_t nameLength,
                            const std::function<Attempt(const std::string& name, int& error)>& make, std::string& name,
                            int& slot, const std::function<std::string(std::size_t)>& nextName) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Made outside the naming section, inside which POSIX may not allocate.
    std::string candidate = folder + nextName(nameLength);
    int error = 0;
    Attempt answer = Attempt::kFailed;
    int claimed = -1;
    {
      NamingSection section;
      if (!section.open()) return IoResult::Failed(Error::kInterrupted);
      claimed = RegisterName(candidate);
      if (claimed < 0) return IoResult::Failed(Error::kWriteFailed);
      answer = make(candidate, error);
      if (answer != Attempt::kMade) ReleaseSlot(claimed);
    }
    if (answer == Attempt::kMade) {
      // Registered: from here an interrupt removes it.
      name = std::move(candidate);
      slot = claimed;
      return IoResult::Done();
    }
    if (answer == Attempt::kFailed) return FailureOf(error);
  }
  return IoResult::Failed(Error::kWriteFailed);
}

IoResult RetryWhileInUse(const std::function<IoResult()>& step) {
  constexpr int kAttempts = 10;
  IoResult result = step();
  for (int attempt = 1; attempt < kAttempts && result.error == Error::kInUse; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    result = step();
  }
  return result;
}

int RegisterPathUnits(const PathChar* path, std::size_t length) {
  if (length >= kSlotPathLength) return -1;
  for (unsigned i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kFilling)) {
      std::memcpy(g_slots[i].path, path, length * sizeof(PathChar));
      g_slots[i].path[length] = 0;
      g_slots[i].state.store(kInUse);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  int expected = kInUse;
  g_slots[slot].state.compare_exchange_strong(expected, kFree);
}

namespace {
thread_local int t_windowDepth = 0;
}  // namespace

NamingSection::NamingSection() {
  if (t_windowDepth++ == 0) {
    HoldInterrupts();
    // Sequentially consistent on both sides: either this naming section sees the
    // stopping mark, or the handler sees this naming section open and waits for it.
    g_openWindows.fetch_add(1);
  }
  open_ = !g_stopping.load();
}

NamingSection::~NamingSection() {
  if (--t_windowDepth == 0) {
    g_openWindows.fetch_sub(1);
    ReleaseInterrupts();
  }
}

namespace {

// An announced line: kArmed while its file is pending, kPublished once the
// file is in place, then taken (kSaid) by whoever writes it: the printer, in a
// naming section, or the handler, which waits for every naming section to
// close. Only the printer frees it; the handler's are left to the end.
enum NoticeState : int { kNoticeFree = 0, kNoticeFilling, kNoticeArmed, kNoticePublished, kNoticeSaid };

struct Notice {
  std::atomic<int> state{kNoticeFree};
  char* text = nullptr;
  std::size_t length = 0;
};

// More than the batch holds unprinted at once (its jobs ahead of the
// printer, and one pending file each).
constexpr std::size_t kNotices = 4096;
Notice g_notices[kNotices];

// The handler's half: every line of a file in place that was not written.
void SayPublishedNotices() {
  for (Notice& notice : g_notices) {
    int published = kNoticePublished;
    if (notice.state.compare_exchange_strong(published, kNoticeSaid)) WriteNoticeText(notice.text, notice.length);
  }
}

void FreeNotice(Notice& notice) {
  delete[] notice.text;
  notice.text = nullptr;
  notice.state.store(kNoticeFree);
}

}  // namespace

int ArmNotice(const std::string& line) {
  char* text = new (std::nothrow) char[line.size() + 1];
  if (text == nullptr) return -1;
  std::memcpy(text, line.data(), line.size());
  text[line.size()] = '\n';
  for (std::size_t i = 0; i < kNotices; ++i) {
    int expected = kNoticeFree;
    if (g_notices[i].state.compare_exchange_strong(expected, kNoticeFilling)) {
      g_notices[i].text = text;
      g_notices[i].length = line.size() + 1;
      g_notices[i].state.store(kNoticeArmed);
      return static_cast<int>(i);
    }
  }
  delete[] text;
  return -1;
}

void PublishNotice(int notice) { g_notices[notice].state.store(kNoticePublished); }

void UnpublishNotice(int notice) {
  int published = kNoticePublished;
  g_notices[notice].state.compare_exchange_strong(published, kNoticeArmed);
}

void DropNotice(int notice) {
  int armed = kNoticeArmed;
  if (g_notices[notice].state.compare_exchange_strong(armed, kNoticeSaid)) FreeNotice(g_notices[notice]);
}

void StopAndRemovePending(void (*remove)(const PathChar* path)) {
  int expected = kNotStarted;
  if (!g_cleanup.compare_exchange_strong(expected, kRunning)) {
    while (g_cleanup.load() != kFinished) PauseBriefly();
    return;
  }
  g_stopping.store(true);
  while (g_openWindows.load() != 0) PauseBriefly();
  for (Slot& slot : g_slots) {
    int inUse = kInUse;
    if (slot.state.compare_exchange_strong(inUse, kTakenByHandler)) remove(slot.path);
  }
  // Before the end is let through: a second handler ends the process once
  // this is finished.
  SayPublishedNotices();
  g_cleanup.store(kFinished);
}

}  // namespace internal

bool Stopping() { return internal::g_stopping.load(); }

bool WriteAnnouncedLine(const std::string& line, int ticket) {
  // Made before the naming section, inside which POSIX may not allocate.
  std::string text = line;
  text.push_back('\n');
  bool written = true;
  {
    internal::NamingSection section;
    // Stopping: the handler writes the line of a file in place, and no
    // other line is written any more.
    if (!section.open()) return true;
    if (ticket >= 0) {
      int published = internal::kNoticePublished;
      if (!internal::g_notices[ticket].state.compare_exchange_strong(published, internal::kNoticeSaid)) return true;
    }
    written = internal::WriteNoticeText(text.data(), text.size());
  }
  if (ticket >= 0) internal::FreeNotice(internal::g_notices[ticket]);
  return written;
}

Error InputErrorOf(int error) {
  switch (internal::ErrorOf(error)) {
    case Error::kTooManyFiles:
      return Error::kInputTooManyFiles;
    case Error::kFolderDenied:
      return Error::kInputDenied;
    case Error::kNoFolder:
      return Error::kInputGone;
    default:
      return Error::kNotAFile;
  }
}

}  // namespace quarv::platform
