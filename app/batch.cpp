#include "app/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "app/report.h"
#include "extract/export.h"
#include "platform/platform.h"

namespace quarv {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Entry {
  std::string path;
  // A listed name holding a separator (a share's or another file system's
  // name, seen through Windows) would be taken as a path and reach outside
  // the folder: such an entry is reported as unreadable, and nothing is read
  // or written through it.
  bool usable = true;
  // Earlier entries that may write one of this entry's outputs: it starts
  // only once they are done. The type of texture, and so the extension, is
  // known only after the scan, so both possible outputs count.
  std::size_t after[2] = {kNone, kNone};
  ExportResult result = Success;
  bool done = false;
};

class Batch {
 public:
  Batch(const std::string& folder, const std::vector<std::string>& names) : names_(names) {
    entries_.resize(names.size());
    std::unordered_map<std::string, std::size_t> lastWriter;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Entry& entry = entries_[i];
      entry.usable = std::none_of(names[i].begin(), names[i].end(), platform::IsSeparator);
      if (!entry.usable) continue;
      entry.path = platform::JoinPath(folder, names[i]);
      int k = 0;
      for (const char* extension : {".dds", ".png"}) {
        const std::string key = platform::SameNameKey(MakeOutputPath(entry.path, extension));
        auto [it, fresh] = lastWriter.try_emplace(key, i);
        if (!fresh) {
          entry.after[k++] = it->second;
          it->second = i;
        }
      }
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    while (next_ < entries_.size()) {
      const std::size_t i = next_++;
      Entry& entry = entries_[i];
      // Every entry waited for was taken before this one, and waits only for
      // ones taken earlier still, so the waiting always ends.
      changed_.wait(lock, [&] {
        return std::all_of(std::begin(entry.after), std::end(entry.after),
                           [&](std::size_t j) { return j == kNone || entries_[j].done; });
      });
      lock.unlock();
      const ExportResult result = entry.usable ? ExportFile(entry.path) : OpenFailed;
      lock.lock();
      entry.result = result;
      entry.done = true;
      // Whoever completes the run of finished entries at the front prints it.
      while (printed_ < entries_.size() && entries_[printed_].done) {
        Report(entries_[printed_].result, names_[printed_]);
        ++printed_;
      }
      changed_.notify_all();
    }
  }

 private:
  const std::vector<std::string>& names_;
  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t printed_ = 0;
};

}  // namespace

unsigned BatchJobs() {
  unsigned jobs = platform::AvailableProcessors();
  if (const char* value = std::getenv("QUARV_JOBS")) {
    // Digits only, and not zero; anything else is ignored.
    unsigned parsed = 0;
    bool digits = *value != '\0';
    for (const char* c = value; *c != '\0' && digits; ++c) {
      digits = *c >= '0' && *c <= '9';
      if (digits && parsed <= platform::kMaxPendingFiles) parsed = parsed * 10 + static_cast<unsigned>(*c - '0');
    }
    if (digits && parsed > 0) jobs = parsed;  // stops growing past the cap below
  }
  return std::clamp(jobs, 1u, platform::kMaxPendingFiles);
}

void RunBatch(const std::string& folder, const std::vector<std::string>& names, unsigned jobs) {
  Batch batch(folder, names);
  const std::size_t workers = std::min<std::size_t>(jobs, names.size());
  if (workers <= 1) {
    batch.Work();
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back([&batch] { batch.Work(); });
  batch.Work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace quarv
