#include "batch/batch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/claim_tables.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"

namespace quarv {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// How far the jobs taken may run ahead of the ones printed. It bounds what
// is held at once (jobs, reports, the schedule's entries) whatever the size
// of the tree, and the printer's falling behind holds the others back
// rather than piling up more.
constexpr std::size_t kMostAhead = kBatchMostAhead;

// How many inputs a worker takes at a time at most. It makes their jobs
// while the others make theirs and exports them one after another: taken
// one at a time, a re-run's look-ups (a few microseconds an input) were
// fewer than the hand-overs of the lock between the workers.
constexpr std::size_t kMostInARange = 32;

// A print that throws ran short of memory for its text and changed nothing
// yet: it is tried again while the exports still running end and free some,
// for ten seconds at the most.
constexpr int kPrintAttempts = 1000;

// How many lines the printer prints at most between two looks at the
// schedule, and before it wakes the workers that wait for room ahead; far
// fewer than kMostAhead, so they never run dry.
constexpr std::size_t kLinesPerWake = 64;

// For each output of the inputs in flight, the latest input that may write
// it, by a hash of the name as the file system compares names: two names
// that merely share a hash are ordered for nothing, which costs a little
// parallelism and never a different result. An input's names are let go
// once it is printed, so the table holds those of kMostAhead inputs at the
// most: one fixed block, whatever the size of the run.
class InFlightWriters {
 public:
  // Four times the names that may be in flight (two an input): short probes.
  static constexpr std::size_t kSlots = 8 * kMostAhead;
  static_assert((kSlots & (kSlots - 1)) == 0);

  // False when memory is short.
  bool Allocate() {
    slots_.reset(new (std::nothrow) Slot[kSlots]);
    return slots_ != nullptr;
  }

  // Makes `input` the latest writer of `key`; answers the one before it, or
  // kNone.
  std::size_t Set(std::uint64_t key, std::size_t input) {
    Slot& slot = slots_[Find(key)];
    const std::size_t before = slot.input;
    slot.key = key;
    slot.input = input;
    return before;
  }

  // Lets `key` go if `input` is still its latest writer.
  void Forget(std::uint64_t key, std::size_t input) {
    std::size_t hole = Find(key);
    if (slots_[hole].input != input) return;
    slots_[hole].input = kNone;
    // Linear probing: a later entry that could not sit in its home slot
    // moves back into the hole, or a look-up would stop short of it.
    for (std::size_t at = Next(hole); slots_[at].input != kNone; at = Next(at)) {
      const std::size_t home = slots_[at].key & (kSlots - 1);
      const bool staysPut = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
      if (staysPut) continue;
      slots_[hole] = slots_[at];
      slots_[at].input = kNone;
      hole = at;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::size_t input = kNone;
  };

  static std::size_t Next(std::size_t at) { return (at + 1) & (kSlots - 1); }

  // The slot of `key`, or the empty one where it would go.
  std::size_t Find(std::uint64_t key) const {
    std::size_t at = key & (kSlots - 1);
    while (slots_[at].input != kNone && slots_[at].key != key) at = Next(at);
    return at;
  }

  std::unique_ptr<Slot[]> slots_;
};

class Batch;

// An input's claim on its output, decided by the batch.
class Claimer final : public OutputClaims {
 public:
  Error Claim(const std::string& output, ErrorDetail& detail) override;

  Batch* batch = nullptr;
  const ExportJob* job = nullptr;
  std::uint64_t keys[2] = {0, 0};  // the hashes of the job's two outputs, from their naming
  std::uint64_t outputFolder = 0;  // the hash of the job's output folder
  std::size_t input = 0;
  std::uint32_t folder = 0;  // the hash of the input's folder, its low half
  std::string other;         // the earlier input that took the output, once refused
};

struct Result {
  ExportJob job;
  ExportReport report;
  Claimer claimer;
  std::string text;
  bool hasText = false;
};

struct Entry {
  // Earlier inputs that may write one of this one's outputs: it starts only
  // once they are done.
  std::size_t after[2] = {kNone, kNone};
  // The hashes of the outputs the job may write, to be named in input order.
  std::uint64_t keys[2] = {0, 0};
  std::size_t keyCount = 0;
  // The walk writes no more into this input's output folder (the hash of
  // which is `outputFolder`) once it is printed.
  bool lastOfItsOutputFolder = false;
  bool claims = false;
  std::uint64_t outputFolder = 0;
  // At the first input of a range: the range's end once all its jobs are
  // made, 0 until then.
  std::size_t rangeEnd = 0;
  bool done = false;
  std::unique_ptr<Result> result;  // null when memory was short for it
};

class Batch {
 public:
  // `jobs` cores, idle but for the jobs running: those the system would not
  // start a worker for stay idle throughout.
  Batch(const BatchWork& work, InFlightWriters* writers, std::size_t workers, unsigned jobs)
      : work_(work), writers_(writers), workers_(std::max<std::size_t>(workers, 1)), cores_(jobs) {}

  // One worker's loop, each step under the lock but what it waits for.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Range range = Take(lock);
      if (range.from == range.to) {
        // Nothing left to take: this worker's core is idle from now on, for
        // whichever job still running can split its work.
        return;
      }
      for (std::size_t i = range.from; i < range.to; ++i) {
        WaitForEarlierWriters(lock, i);
        // Once the report has ended, what was taken and not begun is left:
        // its result would never be printed.
        if (ended_) break;
        Export(lock, i);
        EntryOf(i).done = true;
        ++finished_;
        // Only those that wait for an input's end are woken: with many
        // workers and little work an asset, waking every idle one for each
        // (to find its own wait unchanged) cost more than the work.
        if (watchingEnds_ > 0) changed_.notify_all();
        PrintWhatIsReady(lock);
      }
    }
  }

  BatchOutcome outcome() const { return {unprinted_, ended_, cutShort_, next_}; }

  // Inputs that may write one output run in their order, so every earlier
  // claim on it is made when this one comes.
  Error Claim(Claimer& claimer, const std::string& output, ErrorDetail& detail) {
    // The output is one of the two the job was named with.
    const std::uint64_t key = output == claimer.job->outputs[0] ? claimer.keys[0] : claimer.keys[1];
    std::lock_guard lock(mutex_);
    std::uint64_t other = 0;
    std::string otherPath;
    const Error error =
        claims_.Claim(claimer.outputFolder, key, claimer.input, claimer.folder, claimer.job->input, other, otherPath);
    if (error == Error::kOutputTaken) {
      detail.other = other;
      claimer.other.swap(otherPath);
    }
    return error;
  }

 private:
  using Lock = std::unique_lock<std::mutex>;

  struct Range {
    std::size_t from = 0, to = 0;
  };

  // Inputs between printed_ and next_ are in flight, fewer than kMostAhead:
  // each has a place of its own here. Places past next_ hold what an input
  // long printed left there.
  Entry& EntryOf(std::size_t i) { return ring_[i % kMostAhead]; }
  bool IsDone(std::size_t i) { return i == kNone || i < printed_ || EntryOf(i).done; }

  // The next inputs of this worker, their jobs made and their outputs named;
  // empty when there are no more.
  Range Take(Lock& lock) {
    Range range;
    for (;;) {
      if (NoMoreInputs() || ended_) return range;
      const std::size_t room = printed_ + kMostAhead - next_;
      // Fewer the fewer are left, so that the last ones are shared out too.
      // Where the end is not known yet, fewer the fewer were taken: a small
      // tree is shared out as well, and a large one soon goes in full ranges.
      const std::size_t share = work_.take ? next_ / (4 * workers_) : (work_.count - next_) / (4 * workers_);
      if (room > 0 && !exclusive_) {
        range.from = next_;
        range.to = next_ + std::clamp<std::size_t>(share, 1, std::min(room, kMostInARange));
        break;
      }
      // Whatever ends this wait (a line printed, one run alone ended, the
      // batch ended) notifies.
      changed_.wait(lock);
    }
    for (std::size_t i = range.from; i < range.to; ++i) EntryOf(i) = Entry();
    if (work_.take) range.to = TakeInputs(range);
    next_ = range.to;
    if (range.from == range.to) return range;
    MakeJobs(lock, range);
    NameWhatIsMade(range);
    if (named_ < range.to) {
      ++watchingNames_;
      changed_.wait(lock, [&] { return named_ >= range.to; });
      --watchingNames_;
    }
    return range;
  }

  bool NoMoreInputs() const { return work_.take ? takenAll_ : next_ >= work_.count; }

  // Takes the range's inputs from the walk, in order; answers the range's
  // end, before the last asked for once the inputs end.
  std::size_t TakeInputs(const Range& range) {
    std::size_t i = range.from;
    for (; i < range.to; ++i) {
      Taken taken = Taken::kNoMore;
      try {
        taken = work_.take(i);
      } catch (...) {
        cutShort_ = true;
      }
      if (taken == Taken::kNoMore) {
        takenAll_ = true;
        break;
      }
      EntryOf(i).lastOfItsOutputFolder = taken == Taken::kLastOfItsOutputFolder;
    }
    return i;
  }

  // Makes the range's jobs outside the lock, while the other workers make
  // theirs or export. Making counts as an attempt, so that one running alone
  // waits for it; one short of memory is made again as any attempt is, or
  // left without a job.
  void MakeJobs(Lock& lock, const Range& range) {
    ++running_;
    lock.unlock();
    std::size_t made = range.from;
    while (made < range.to && !MakeJob(made)) ++made;
    lock.lock();
    --running_;
    if (exclusive_ || watchingEnds_ > 0) changed_.notify_all();
    for (; made < range.to; ++made) {
      if (RetryWhileShort(lock, [&] { return MakeJob(made); })) {
        EntryOf(made).result.reset();
        EntryOf(made).keyCount = 0;
      }
    }
    EntryOf(range.from).rangeEnd = range.to;
  }

  // Names the outputs of every range made at the front, in input order, so
  // that each input learns of every earlier one that may write the same
  // file. Whoever makes the front range names what was made after it.
  void NameWhatIsMade(const Range& range) {
    const std::size_t before = named_;
    while (named_ < next_ && EntryOf(named_).rangeEnd != 0) {
      const std::size_t end = EntryOf(named_).rangeEnd;
      for (; named_ < end; ++named_) Name(named_);
    }
    if (named_ > before && named_ > range.to && watchingNames_ > 0) changed_.notify_all();
  }

  void Name(std::size_t i) {
    Entry& entry = EntryOf(i);
    for (std::size_t k = 0; k < entry.keyCount; ++k) {
      const std::size_t before = writers_->Set(entry.keys[k], i);
      if (before != kNone && before != i && entry.after[0] != before)
        entry.after[entry.after[0] == kNone ? 0 : 1] = before;
    }
  }

  // Once input r is printed its names can hold back no later input, and
  // the last of an output folder lets that folder's claims go.
  void LetGo(std::size_t r) {
    const Entry& entry = EntryOf(r);
    for (std::size_t k = 0; k < entry.keyCount; ++k) writers_->Forget(entry.keys[k], r);
    if (entry.claims && entry.lastOfItsOutputFolder) claims_.Drop(entry.outputFolder);
  }

  // Makes input i's job and the hashes of the outputs it may write; true
  // when memory was short for it.
  bool MakeJob(std::size_t i) {
    Entry& entry = EntryOf(i);
    entry.keyCount = 0;
    entry.claims = false;
    if (entry.result == nullptr) entry.result.reset(new (std::nothrow) Result);
    if (entry.result == nullptr) return true;
    try {
      ExportJob& job = entry.result->job;
      work_.plan(i, job);
      job.cores = work_.shareCores ? &cores_ : nullptr;
      if (writers_ != nullptr && job.writes && job.refused == Error::kNone) {
        Claimer& claimer = entry.result->claimer;
        for (std::size_t k = 0; k < 2; ++k) {
          if (job.outputs[k].empty()) continue;
          claimer.keys[k] = platform::SameNameHash(job.outputs[k]);
          entry.keys[entry.keyCount++] = claimer.keys[k];
        }
        // Beside their inputs, two assets share an output only from one
        // folder: there is nothing to claim, and no folder to hash.
        if (job.outputFolder.empty() || !work_.claims) return false;
        claimer.batch = this;
        claimer.job = &job;
        claimer.input = i;
        claimer.folder =
            static_cast<std::uint32_t>(platform::SameNameHash(job.input.substr(0, platform::FileNameStart(job.input))));
        claimer.outputFolder = platform::SameNameHash(job.outputFolder);
        entry.outputFolder = claimer.outputFolder;
        entry.claims = true;
        job.claims = &claimer;
      }
      return false;
    } catch (...) {
      entry.keyCount = 0;
      entry.claims = false;
      return true;
    }
  }

  // Every input waited for was taken before this one, and waits only for
  // ones taken earlier still, so the waiting always ends.
  void WaitForEarlierWriters(Lock& lock, std::size_t i) {
    const Entry& entry = EntryOf(i);
    const auto ready = [&] { return ended_ || (!exclusive_ && IsDone(entry.after[0]) && IsDone(entry.after[1])); };
    if (ready()) return;
    ++watchingEnds_;
    changed_.wait(lock, ready);
    --watchingEnds_;
  }

  void Export(Lock& lock, std::size_t i) {
    Result* result = EntryOf(i).result.get();
    if (result == nullptr) return;
    RetryWhileShort(lock, [&] {
      try {
        const CoreShare::Busy busy(work_.shareCores ? &cores_ : nullptr);
        result->report = work_.run(i, result->job);
      } catch (...) {
        // Memory short for a name or a string: as good as an export that says so.
        result->report = ExportReport();
        result->report.error = Error::kNoMemory;
      }
      const bool shortOfResources = ShortOfResources(result->report.error);
      if (result->report.error == Error::kOutputTaken) {
        try {
          result->report.otherInput = result->claimer.other;
        } catch (...) {
        }
      }
      if (!shortOfResources && work_.text) {
        try {
          result->text = work_.text(i, result->job, result->report);
          result->hasText = true;
        } catch (...) {
          result->hasText = false;
        }
      }
      return shortOfResources;
    });
    // The process is ending on a signal: this thread waits for that end, so
    // that no failure line is printed for a file that was merely cut short.
    if (result->report.error == Error::kInterrupted) {
      lock.unlock();
      platform::AwaitTheEnd();
    }
  }

  // Runs `attempt` (which answers true when it was short of descriptors or
  // memory: no property of the input) until it is not, or it ran alone.
  // Another export's end frees some; when no export is running any more (the
  // others wait here too, holding nothing), the first to wake runs alone,
  // none other starting meanwhile, and so meets the limit as a one-at-a-time
  // run would. Answers the last attempt's answer.
  template <typename Attempt>
  bool RetryWhileShort(Lock& lock, Attempt attempt) {
    bool alone = false;
    for (;;) {
      changed_.wait(lock, [&] { return !exclusive_; });
      ++running_;
      exclusive_ = alone;
      const std::size_t finishedBefore = finished_;
      lock.unlock();
      const bool shortOfResources = attempt();
      lock.lock();
      --running_;
      // Those waiting for an attempt to end, or for one alone to end, look
      // again.
      if (exclusive_ || watchingEnds_ > 0) changed_.notify_all();
      exclusive_ = false;
      if (!shortOfResources || alone) return shortOfResources;
      ++watchingEnds_;
      changed_.wait(lock, [&] { return !exclusive_ && (finished_ != finishedBefore || running_ == 0); });
      --watchingEnds_;
      alone = running_ == 0;
    }
  }

  // Whoever completes the run of finished inputs at the front prints it, one
  // printer at a time and outside the lock, so that the others take their
  // next inputs meanwhile; the printer looks again after each run, so an
  // input finished meanwhile is never left behind.
  void PrintWhatIsReady(Lock& lock) {
    std::size_t unannounced = 0;
    while (!printing_ && !ended_ && printed_ < next_ && EntryOf(printed_).done) {
      printing_ = true;
      const std::size_t from = printed_;
      std::size_t to = from + 1;
      while (to < next_ && to - from < kLinesPerWake && EntryOf(to).done) ++to;
      lock.unlock();
      std::size_t r = from;
      bool goOn = true;
      while (r < to && goOn) {
        // Once the process is stopping, what is printed must be what was
        // done before the stop, so nothing more is.
        if (platform::Stopping()) {
          Flush();
          platform::AwaitTheEnd();
        }
        goOn = Print(r++);
      }
      goOn = Flush() && goOn;
      lock.lock();
      ended_ = ended_ || !goOn;
      if (writers_ != nullptr) {
        for (std::size_t p = from; p < r; ++p) LetGo(p);
      }
      printed_ = r;
      printing_ = false;
      // Workers wait here for room ahead, which a line or two more hardly
      // makes: they hear of it every so many lines, and when this run of
      // lines ends, not at each one.
      unannounced += r - from;
      if (unannounced >= kLinesPerWake || ended_) {
        changed_.notify_all();
        unannounced = 0;
      }
    }
    if (unannounced > 0) changed_.notify_all();
  }

  bool Flush() { return !work_.flush || work_.flush(); }

  // False when the printer says the batch must end.
  bool Print(std::size_t r) {
    Entry& entry = EntryOf(r);
    const Result* result = entry.result.get();
    bool printed = false;
    bool goOn = true;
    for (int attempt = 0; attempt < kPrintAttempts && !printed; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      try {
        goOn = work_.print(r, result != nullptr ? &result->job : nullptr, result != nullptr ? &result->report : nullptr,
                           result != nullptr && result->hasText ? &result->text : nullptr);
        printed = true;
      } catch (...) {
      }
    }
    if (!printed) ++unprinted_;
    entry.result.reset();
    return goOn;
  }

  const BatchWork& work_;
  InFlightWriters* writers_;  // null: no output to keep in order
  ClaimTables claims_;
  const std::size_t workers_;
  std::array<Entry, kMostAhead> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;           // the next input to take
  std::size_t named_ = 0;          // inputs whose jobs are made and outputs named
  std::size_t watchingNames_ = 0;  // threads waiting for their range to be named
  std::size_t printed_ = 0;        // inputs printed
  bool printing_ = false;          // a thread is inside work_.print
  std::size_t running_ = 0;        // attempts under way
  bool exclusive_ = false;         // one runs alone: none other starts
  std::size_t watchingEnds_ = 0;   // threads waiting for an input or an attempt to end
  std::size_t finished_ = 0;
  std::size_t unprinted_ = 0;
  bool ended_ = false;     // a print answered false
  CoreShare cores_;        // the cores a job may borrow, with work_.shareCores
  bool takenAll_ = false;  // the walk has no more inputs
  bool cutShort_ = false;  // a take threw
};

Error Claimer::Claim(const std::string& output, ErrorDetail& detail) { return batch->Claim(*this, output, detail); }

}  // namespace

unsigned ClampJobs(unsigned requested) {
  const unsigned jobs = requested > 0 ? requested : platform::AvailableProcessors();
  return std::clamp(jobs, 1u, std::min(platform::MaxPendingFiles(), platform::ThreadsTheAddressSpaceAllows()));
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

BatchOutcome RunBatch(const BatchWork& work, unsigned jobs) {
  std::size_t workers = work.take ? std::max(jobs, 1u) : std::min<std::size_t>(jobs, work.count);
  // One export after another keeps every output in order without the
  // names; so does a batch with too little memory to name them.
  InFlightWriters writers;
  // The names also keep two assets from different folders off one output,
  // whatever the number of workers.
  bool named = false;
  if (work.mayWrite) {
    named = writers.Allocate();
    if (!named) workers = std::min<std::size_t>(workers, 1);
  }
  Batch batch(work, named ? &writers : nullptr, workers, jobs);
  std::vector<std::thread> threads;
  try {
    threads.reserve(workers - 1);
  } catch (...) {
  }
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
  return batch.outcome();
}

}  // namespace quarv
