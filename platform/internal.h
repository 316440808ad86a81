// Internal to the platform layer: the pieces both platforms share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quarv::platform::internal {

// A fresh temporary file name: a short, hidden name with a random part, so
// that it is never longer than the output's own name (8 characters) and
// leftovers of other runs, or of other processes with the same id under an
// emulator, are never picked again.
std::string TempFileName();

// Removes a pending file's temporary name (the platform's own call).
void RemoveNamedFile(const std::string& name);

// The end of a publish: a file that reached its place lets its slot and
// name go; one that did not is removed. Answers `published`.
bool SettlePendingFile(PendingFile& file, bool published);

// How many fresh names to try while each one is taken.
inline constexpr int kNameAttempts = 300;

// The interrupt table: one slot per pending file that has a name. A signal
// handler may only read it, with lock-free atomics and a fixed buffer: no
// allocation, no locks.
#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr std::size_t kSlotPathLength = 32768;  // the longest Windows path, in UTF-16 units
#else
using PathChar = char;
inline constexpr std::size_t kSlotPathLength = 4096;  // PATH_MAX: no longer path opens anyway
#endif

enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2, kTakenByHandler = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  PathChar path[kSlotPathLength];
};

// Claims a slot and stores `path` (NUL-terminated, `length` units) in it;
// -1 when the path is too long or no slot is free.
int RegisterPath(const PathChar* path, std::size_t length);

// Gives the slot back; a handler that already took it keeps it, since the
// process is then ending.
void ReleasePath(int slot);

extern Slot g_slots[kMaxPendingFiles];

// For the handler: calls remove(path) for every registered path, once.
template <class Remove>
void RemoveRegisteredPaths(Remove remove) {
  static_assert(std::atomic<int>::is_always_lock_free);
  for (unsigned i = 0; i < kMaxPendingFiles; ++i) {
    int expected = kInUse;
    if (g_slots[i].state.compare_exchange_strong(expected, kTakenByHandler)) remove(g_slots[i].path);
  }
}

}  // namespace quarv::platform::internal
