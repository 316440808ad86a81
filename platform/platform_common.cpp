#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace quarv::platform {

long long MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  if (offset >= size_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  std::memcpy(into, data_ + offset, n);
  return static_cast<long long>(n);
}

bool ReadExactly(ByteSource& source, std::uint64_t offset, std::uint8_t* into, std::uint64_t count) {
  for (std::uint64_t got = 0; got < count;) {
    // Neither system moves much more than 2 GiB in one call.
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - got, 1u << 30));
    const long long n = source.ReadAt(offset + got, into + got, chunk);
    if (n <= 0) return false;  // an error, or the source ended before its size
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

CopyStatus ByteSource::CopyTo(std::uint64_t offset, std::uint64_t length, std::FILE* out) {
  constexpr std::size_t kChunk = 256 * 1024;
  std::uint8_t buffer[kChunk];
  for (std::uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kChunk));
    if (!ReadExactly(*this, offset + done, buffer, n)) return CopyStatus::kSourceEnded;
    if (std::fwrite(buffer, 1, n, out) != n) return CopyStatus::kWriteFailed;
    done += n;
  }
  return CopyStatus::kOk;
}

void DiscardPendingFile(PendingFile& file) {
  if (file.stream != nullptr) {
    std::fclose(file.stream);
    file.stream = nullptr;
  }
  if (!file.name.empty()) internal::RemoveNamedFile(file.name);
  internal::ReleasePath(file.slot);
  file.slot = -1;
  file.name.clear();
}

namespace internal {

bool SettlePendingFile(PendingFile& file, bool published) {
  if (!published) {
    DiscardPendingFile(file);
    return false;
  }
  ReleasePath(file.slot);
  file.slot = -1;
  file.name.clear();
  return true;
}

Slot g_slots[kMaxPendingFiles];

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string TempFileName() {
  // The clock and an address that moves with every start (ASLR) make each
  // process's sequence its own; the counter keeps threads apart.
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed =
      SplitMix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               SplitMix(static_cast<std::uint64_t>(
                   std::chrono::system_clock::now().time_since_epoch().count())) ^
               reinterpret_cast<std::uintptr_t>(&counter));
  std::uint64_t bits = SplitMix(seed + counter.fetch_add(1, std::memory_order_relaxed));
  // Lower-case letters and digits only: the same name on a file system that
  // ignores case.
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".~q";
  for (int i = 0; i < 5; ++i) {
    name.push_back(kDigits[bits % 36]);
    bits /= 36;
  }
  return name;
}

int RegisterPath(const PathChar* path, std::size_t length) {
  if (length >= kSlotPathLength) return -1;
  for (unsigned i = 0; i < kMaxPendingFiles; ++i) {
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

void ReleasePath(int slot) {
  if (slot < 0) return;
  int expected = kInUse;
  g_slots[slot].state.compare_exchange_strong(expected, kFree);
}

}  // namespace internal
}  // namespace quarv::platform
