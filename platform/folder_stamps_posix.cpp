#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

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
constexpr std::size_t kHeld = 16;

struct HeldFolder {
  std::string path;  // with its trailing separator, as the names' paths have it
  int fd = -1;
  unsigned users = 0;
  std::uint64_t used = 0;  // when last taken, for replacing the longest unused
};

class HeldFolders {
 public:
  // The descriptor of `folder` and its slot (kHeld when held by no slot: the
  // caller closes it), or -1 when it cannot be opened.
  int Take(std::string_view folder, std::size_t& slot) {
    // Where this thread found its last folders: an asset's look-ups ask the
    // same two folders, asset after asset.
    thread_local std::size_t recent[2] = {0, 1};
    {
      std::lock_guard lock(mutex_);
      for (std::size_t k = 0; k < kHeld + 2; ++k) {
        slot = k < 2 ? recent[k] : k - 2;
        HeldFolder& held = held_[slot];
        if (held.fd >= 0 && held.path == folder) {
          ++held.users;
          held.used = ++clock_;
          if (slot != recent[0]) {
            recent[1] = recent[0];
            recent[0] = slot;
          }
          return held.fd;
        }
      }
      if (stopped_) return -1;
    }
    std::string path;
    try {
      path.assign(folder);
    } catch (...) {
      return -1;  // short of memory: the whole path is looked up instead
    }
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // a look-up only: no read permission needed
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) Stop();
      return -1;
    }
    std::lock_guard lock(mutex_);
    slot = kHeld;
    if (stopped_) return fd;
    // A free slot, else the one unused longest.
    for (std::size_t k = 0; k < kHeld; ++k) {
      const HeldFolder& held = held_[k];
      if (held.users != 0) continue;
      if (held.fd < 0) {
        slot = k;
        break;
      }
      if (slot == kHeld || held.used < held_[slot].used) slot = k;
    }
    if (slot == kHeld) return fd;
    HeldFolder& held = held_[slot];
    if (held.fd >= 0) ::close(held.fd);
    held.path.swap(path);
    held.fd = fd;
    held.users = 1;
    held.used = ++clock_;
    return fd;
  }

  void Give(int fd, std::size_t slot) {
    if (slot == kHeld) {
      ::close(fd);
      return;
    }
    std::lock_guard lock(mutex_);
    HeldFolder& held = held_[slot];
    if (--held.users == 0 && stopped_) CloseLocked(held);
  }

  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (HeldFolder& held : held_) {
      if (held.users == 0) CloseLocked(held);
    }
  }

 private:
  static void CloseLocked(HeldFolder& held) {
    if (held.fd >= 0) ::close(held.fd);
    held.fd = -1;
  }

  std::mutex mutex_;
  HeldFolder held_[kHeld];
  std::uint64_t clock_ = 0;
  bool stopped_ = false;
};

// Never destroyed: a worker may still look something up while the process ends.
HeldFolders* const g_held = new (std::nothrow) HeldFolders;

bool StampInHeldFolder(const std::string& path, FileStamp& stamp) {
  const std::size_t nameStart = FileNameStart(path);
  // A bare name is looked up in the current folder anyway; a path past
  // PATH_MAX is refused whole, and so must stay refused.
  if (nameStart == 0 || nameStart == path.size() || path.size() >= PATH_MAX || g_held == nullptr) {
    return StampOf(path, stamp);
  }
  std::size_t slot = kHeld;
  const int folder = g_held->Take(std::string_view(path).substr(0, nameStart), slot);
  if (folder < 0) return StampOf(path, stamp);
  struct stat info {};
  const bool there = ::fstatat(folder, path.c_str() + nameStart, &info, 0) == 0;
  const int error = errno;
  g_held->Give(folder, slot);
  errno = error;
  if (!there) return false;
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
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
  if (g_held != nullptr) g_held->Stop();
}

}  // namespace quarv::platform
