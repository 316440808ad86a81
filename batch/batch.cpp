#include "batch/batch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"

namespace quarv {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// How far the entries taken may run ahead of the ones reported.
constexpr std::size_t kMostAhead = 1024;

struct Entry {
  // Earlier entries that may write one of this entry's outputs: it starts
  // only once they are done.
  std::size_t after[2] = {kNone, kNone};
  bool done = false;
};

// One output an input may write, by a hash of the name as the file system
// compares names: two names that merely share a hash are ordered for
// nothing, which costs a little parallelism and never a different result.
struct Writer {
  std::uint64_t key = 0;
  std::size_t input = kNone;  // kNone: no output in this place
};

// Each input's two places in `writers` filled in, by up to `threads` threads
// at once: a tree of 200,000 assets takes a while to name, and no export
// may start before all are named. False when memory ran short for a name.
bool NameOutputs(const BatchWork& work, std::size_t threads, std::vector<Writer>& writers) {
  constexpr std::size_t kChunk = 512;
  std::atomic<std::size_t> nextChunk{0};
  std::atomic<bool> complete{true};
  auto name = [&] {
    while (complete.load()) {
      const std::size_t first = nextChunk.fetch_add(kChunk);
      if (first >= work.count) return;
      for (std::size_t i = first; i < std::min(first + kChunk, work.count); ++i) {
        try {
          const std::array<std::string, 2> outputs = work.outputsOf(i);
          for (std::size_t k = 0; k < 2; ++k) {
            if (!outputs[k].empty()) writers[2 * i + k] = Writer{platform::SameNameHash(outputs[k]), i};
          }
        } catch (...) {
          complete.store(false);
          return;
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(threads, work.count / kChunk + 1); ++t) {
    try {
      helpers.emplace_back(name);
    } catch (...) {
      break;  // the ones started, and this one, name the rest
    }
  }
  name();
  for (std::thread& helper : helpers) helper.join();
  return complete.load();
}

class Batch {
 public:
  Batch(const BatchWork& work, std::vector<Writer> writers) : work_(work), entries_(work.count) {
    // A sorted array rather than a hash map: a tree of 200,000 assets needs
    // a few megabytes for it, not tens.
    writers.erase(std::remove_if(writers.begin(), writers.end(), [](const Writer& w) { return w.input == kNone; }),
                  writers.end());
    std::sort(writers.begin(), writers.end(), [](const Writer& a, const Writer& b) {
      return a.key != b.key ? a.key < b.key : a.input < b.input;
    });
    // Within one name, each input waits for the one before it.
    for (std::size_t w = 1; w < writers.size(); ++w) {
      const Writer& earlier = writers[w - 1];
      const Writer& later = writers[w];
      if (earlier.key != later.key || earlier.input == later.input) continue;
      std::size_t* after = entries_[later.input].after;
      if (after[0] == kNone || after[0] == earlier.input) {
        after[0] = earlier.input;
      } else {
        after[1] = earlier.input;
      }
    }
  }

  // A report that throws ran short of memory for its text, and changed
  // nothing yet: it is tried again while the exports still running end and
  // free some, for ten seconds at the most.
  void Report(std::size_t r) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      try {
        work_.report(r);
        return;
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Reports wait in memory until their turn: while the one reporting
      // falls behind, the others wait rather than pile up more of them.
      changed_.wait(lock, [&] { return next_ - reported_ < kMostAhead || next_ >= entries_.size(); });
      if (next_ >= entries_.size()) break;
      const std::size_t i = next_++;
      Entry& entry = entries_[i];
      // Every entry waited for was taken before this one, and waits only for
      // ones taken earlier still, so the waiting always ends.
      changed_.wait(lock, [&] {
        return !exclusive_ && std::all_of(std::begin(entry.after), std::end(entry.after),
                                          [&](std::size_t j) { return j == kNone || entries_[j].done; });
      });
      bool alone = false;
      for (;;) {
        ++running_;
        exclusive_ = alone;
        const std::size_t finishedBefore = finished_;
        lock.unlock();
        // One that throws ran short of memory for a name or a string: as good
        // as one that says so; alone, it is taken as run, and its report
        // stands without it.
        bool ran = false;
        try {
          ran = work_.run(i, alone);
        } catch (...) {
          ran = alone;
        }
        lock.lock();
        --running_;
        exclusive_ = false;
        if (ran) break;
        // Out of descriptors: another export's end frees some. When no
        // export is running any more (the others wait here too, holding
        // nothing), the first to wake runs alone, with no other starting
        // meanwhile, and so meets the limit as a one-at-a-time run would.
        changed_.notify_all();
        changed_.wait(lock, [&] { return !exclusive_ && (finished_ != finishedBefore || running_ == 0); });
        alone = running_ == 0;
      }
      ++finished_;
      entry.done = true;
      changed_.notify_all();
      // Whoever completes the run of finished entries at the front reports
      // it, one reporter at a time and outside the lock, so that the others
      // take their next entries meanwhile; the reporter looks again after
      // each report, so an entry finished meanwhile is never left behind.
      while (!reporting_ && reported_ < entries_.size() && entries_[reported_].done) {
        reporting_ = true;
        const std::size_t r = reported_++;
        lock.unlock();
        Report(r);
        lock.lock();
        reporting_ = false;
        changed_.notify_all();
      }
    }
  }

 private:
  const BatchWork& work_;
  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t reported_ = 0;
  bool reporting_ = false;  // a thread is inside work_.report
  std::size_t running_ = 0;  // entries inside work_.run
  bool exclusive_ = false;   // one runs alone: none other starts
  std::size_t finished_ = 0;
};

}  // namespace

unsigned ClampJobs(unsigned requested) {
  const unsigned jobs = requested > 0 ? requested : platform::AvailableProcessors();
  return std::clamp(jobs, 1u, platform::MaxPendingFiles());
}

unsigned BatchJobs() {
  unsigned jobs = 0;
  if (const char* value = std::getenv("QUARV_JOBS")) {
    // Digits only, and not zero; anything else is ignored.
    unsigned parsed = 0;
    bool digits = *value != '\0';
    for (const char* c = value; *c != '\0' && digits; ++c) {
      digits = *c >= '0' && *c <= '9';
      // Stops growing past the cap, which ClampJobs then applies.
      if (digits && parsed <= platform::MaxPendingFiles()) parsed = parsed * 10 + static_cast<unsigned>(*c - '0');
    }
    if (digits) jobs = parsed;
  }
  return ClampJobs(jobs);
}

void RunBatch(const BatchWork& work, unsigned jobs) {
  const std::size_t workers = std::min<std::size_t>(jobs, work.count);
  std::vector<Writer> writers;
  bool named = false;
  try {
    writers.resize(2 * work.count);
    named = NameOutputs(work, workers, writers);
  } catch (...) {
  }
  if (!named) {
    // Too little memory to name the outputs, and so for the schedule: one
    // export after another keeps every one in order without either, and
    // alone each finishes.
    std::vector<Writer>().swap(writers);
    for (std::size_t i = 0; i < work.count; ++i) {
      try {
        if (!work.run(i, false)) work.run(i, true);
      } catch (...) {
      }
      try {
        work.report(i);
      } catch (...) {
      }
    }
    return;
  }
  Batch batch(work, std::move(writers));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) {
    // A process or memory limit may refuse a thread: the ones started, and
    // this one, do the work.
    try {
      threads.emplace_back([&batch] { batch.Work(); });
    } catch (...) {
      break;
    }
  }
  batch.Work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace quarv
