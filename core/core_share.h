// The cores of a run that the work of one large asset may borrow: the run's
// jobs less the ones running and the helpers already lent. In a batch of
// many assets every job is busy and an asset is made on its own job's core
// alone; once fewer assets are left than jobs (or there is one), the idle
// cores help: a large PNG's pieces (image/png_pieces.h), a large import's
// rows of blocks (extract/import.cpp). The batch keeps the count; what it
// lends never changes a byte of what is written.
#pragma once

#include <atomic>

namespace quarv {

class CoreShare {
 public:
  explicit CoreShare(unsigned cores) : idle_(static_cast<int>(cores)) {}
  CoreShare(const CoreShare&) = delete;
  CoreShare& operator=(const CoreShare&) = delete;

  // A job holds its core while this lives.
  class Busy {
   public:
    explicit Busy(CoreShare* share) : share_(share) {
      if (share_ != nullptr) share_->idle_.fetch_sub(1, std::memory_order_acq_rel);
    }
    ~Busy() {
      if (share_ != nullptr) share_->Give(1);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    CoreShare* share_;
  };

  // Up to `wanted` idle cores for helpers, at once and never waiting: 0 when
  // none is idle.
  unsigned Take(unsigned wanted) {
    int idle = idle_.load(std::memory_order_relaxed);
    for (;;) {
      const unsigned free = idle > 0 ? static_cast<unsigned>(idle) : 0;
      const unsigned taken = free < wanted ? free : wanted;
      if (taken == 0) return 0;
      if (idle_.compare_exchange_weak(idle, idle - static_cast<int>(taken), std::memory_order_acq_rel)) return taken;
    }
  }

  void Give(unsigned count) {
    if (count > 0) idle_.fetch_add(static_cast<int>(count), std::memory_order_acq_rel);
  }

  // A job started on a core a helper had: that helper should stop.
  bool Overbooked() const { return idle_.load(std::memory_order_acquire) < 0; }

 private:
  std::atomic<int> idle_;
};

}  // namespace quarv
