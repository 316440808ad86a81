#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/folder_stamps.h"
#include "platform/paths.h"

namespace quarv::platform {
namespace {

// A path walked from the root costs the kernel a look-up per folder on the
// way; the name alone in a folder held open costs one. An up-to-date run
// looks up three names an asset in two folders, asset after asset in the same
// ones, so a few folders held open spare most of that walk.
//
// Held for the whole run: this process only ever makes folders, never
// replaces one, so a folder held is the folder at that path (another
// process that renames a folder away during the run is seen as it was when
// first looked in). A name missing there is looked up afresh every time: an
// output made meanwhile is seen at once.
//
// Each thread holds its own two (its asset's folder and its output's): the
// threads look up names a few microseconds apart, and one table shared by
// all of them spent more on handing its lock over than the look-ups took.
constexpr std::size_t kHeldByAThread = 2;

struct HeldFolder {
  std::string path;  // with its trailing separator, as the names' paths have it
  int fd = -1;
};

class Holder;

// Every thread's holder, so that running short of descriptors closes all
// they hold at once, and nothing is held from then on.
class Holders {
 public:
  void Add(Holder* holder);
  void Remove(Holder* holder);
  void Stop();
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  Holder* first_ = nullptr;
  std::atomic<bool> stopped_{false};
};

// Never destroyed: a worker may still look something up while the process ends.
Holders* const g_holders = new (std::nothrow) Holders;

// One thread's folders. Its lock is only ever wanted by another thread when
// the holders stop, so it costs no hand-over.
class Holder {
 public:
  Holder() {
    if (g_holders != nullptr) g_holders->Add(this);
  }
  ~Holder() {
    if (g_holders != nullptr) g_holders->Remove(this);
    CloseAll();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Looks `name` up in `folder`, held open from now on when it can be;
  // false when the folder cannot be held (the caller looks the whole path
  // up, and stops every holder when `tooMany`), else `there` says whether
  // fstatat found it and `error` why not.
  bool Stat(std::string_view folder, const char* name, struct stat& info, bool& there, int& error, bool& tooMany) {
    std::lock_guard lock(mutex_);
    if (g_holders->stopped()) {
      CloseAll();
      return false;
    }
    std::size_t slot = 0;
    while (slot < kHeldByAThread && !(held_[slot].fd >= 0 && held_[slot].path == folder)) ++slot;
    if (slot == kHeldByAThread) {
      std::string path;
      try {
        path.assign(folder);
      } catch (...) {
        return false;  // short of memory: the whole path is looked up instead
      }
#ifdef O_PATH
      const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // a look-up only: no read permission needed
#else
      const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
      const int fd = ::open(path.c_str(), flags);
      if (fd < 0) {
        tooMany = errno == EMFILE || errno == ENFILE;
        return false;
      }
      // The one used longer ago makes room.
      slot = kHeldByAThread - 1;
      HeldFolder& held = held_[slot];
      if (held.fd >= 0) ::close(held.fd);
      held.fd = fd;
      held.path.swap(path);
    }
    if (slot != 0) std::swap(held_[0], held_[slot]);
    there = ::fstatat(held_[0].fd, name, &info, 0) == 0;
    error = errno;
    return true;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    CloseAll();
  }

  Holder* next = nullptr;
  Holder* previous = nullptr;

 private:
  void CloseAll() {
    for (HeldFolder& held : held_) {
      if (held.fd >= 0) ::close(held.fd);
      held.fd = -1;
      held.path.clear();
    }
  }

  std::mutex mutex_;
  HeldFolder held_[kHeldByAThread];
};

void Holders::Add(Holder* holder) {
  std::lock_guard lock(mutex_);
  holder->next = first_;
  if (first_ != nullptr) first_->previous = holder;
  first_ = holder;
}

void Holders::Remove(Holder* holder) {
  std::lock_guard lock(mutex_);
  if (holder->previous != nullptr) holder->previous->next = holder->next;
  if (holder->next != nullptr) holder->next->previous = holder->previous;
  if (first_ == holder) first_ = holder->next;
}

void Holders::Stop() {
  std::lock_guard lock(mutex_);
  stopped_.store(true, std::memory_order_relaxed);
  for (Holder* holder = first_; holder != nullptr; holder = holder->next) holder->Close();
}

bool StampInHeldFolder(const std::string& path, FileStamp& stamp) {
  const std::size_t nameStart = FileNameStart(path);
  // A bare name is looked up in the current folder anyway; a path past
  // PATH_MAX is refused whole, and so must stay refused.
  if (nameStart == 0 || nameStart == path.size() || path.size() >= PATH_MAX || g_holders == nullptr) {
    return StampOf(path, stamp);
  }
  thread_local Holder holder;
  struct stat info {};
  bool there = false, tooMany = false;
  int error = 0;
  if (!holder.Stat(std::string_view(path).substr(0, nameStart), path.c_str() + nameStart, info, there, error,
                   tooMany)) {
    if (tooMany) g_holders->Stop();
    return StampOf(path, stamp);
  }
  errno = error;
  if (!there) return false;
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.file = static_cast<std::uint64_t>(info.st_ino);
  stamp.regular = S_ISREG(info.st_mode);
  stamp.identified = true;
  return true;
}

}  // namespace

bool StampOfAsset(const std::string& path, FileStamp& stamp) { return StampInHeldFolder(path, stamp); }

bool StampOfOutput(const std::string& path, FileStamp& stamp) { return StampInHeldFolder(path, stamp); }

void NoteWritten(const std::string&) {
  // Nothing is listed ahead here: every look-up asks the folder itself.
}

void StopHoldingFolders() {
  if (g_holders != nullptr) g_holders->Stop();
}

}  // namespace quarv::platform
