// The threads a run may start beside its workers for the work of one large
// asset, so that the job count a batch was given is never passed: a run of
// J jobs has J - (workers busy) of them, and a worker that has no input
// left hands its own on.
#pragma once

#include <atomic>

namespace quarv {

class SpareThreads {
 public:
  explicit SpareThreads(unsigned count = 0) : count_(count) {}
  SpareThreads(const SpareThreads&) = delete;
  SpareThreads& operator=(const SpareThreads&) = delete;

  // Up to `wanted` of them, at once and never waiting: 0 when none is free.
  unsigned Take(unsigned wanted) {
    unsigned free = count_.load(std::memory_order_relaxed);
    for (;;) {
      const unsigned taken = free < wanted ? free : wanted;
      if (taken == 0) return 0;
      if (count_.compare_exchange_weak(free, free - taken, std::memory_order_acq_rel)) return taken;
    }
  }

  void Give(unsigned count) {
    if (count > 0) count_.fetch_add(count, std::memory_order_acq_rel);
  }

 private:
  std::atomic<unsigned> count_;
};

}  // namespace quarv
