#include "batch/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace quarv {
namespace {

// What a batch did: every run's start and end on one clock, and the order
// of the reports.
struct Trace {
  explicit Trace(std::size_t count) : started(count, 0), ended(count, 0), runs(count, 0) {}
  std::atomic<int> clock{0};
  std::vector<int> started, ended, runs;
  std::vector<std::size_t> reported;
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};

  BatchWork Work(std::size_t count) {
    BatchWork work;
    work.count = count;
    work.run = [this](std::size_t i, bool) {
      started[i] = ++clock;
      const int now = ++running;
      int most = mostAtOnce.load();
      while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
      }
      ++runs[i];
      --running;
      ended[i] = ++clock;
      return true;
    };
    work.report = [this](std::size_t i) { reported.push_back(i); };
    return work;
  }
};

std::vector<std::size_t> InOrder(std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

TEST(Batch, OutputsThatFoldAlikeAreWrittenInTheirOrder) {
  // Every input writes "tex/a.dds" or "TEX/A.DDS": on a file system that
  // ignores case one file, so each must wait for the one before it.
  constexpr std::size_t kCount = 1500;  // more than one share of the naming
  Trace trace(kCount);
  BatchWork work = trace.Work(kCount);
  work.outputsOf = [](std::size_t i) -> std::array<std::string, 2> {
    return {i % 2 ? "TEX/A.DDS" : "tex/a.dds", std::string()};
  };
  RunBatch(work, 4);
  for (std::size_t i = 1; i < kCount; ++i) ASSERT_GT(trace.started[i], trace.ended[i - 1]) << i;
  EXPECT_EQ(trace.reported, InOrder(kCount));
}

TEST(Batch, NamingShortOfMemoryRunsOneAtATime) {
  // One name that cannot be made must neither end the process nor let
  // outputs that may collide be written out of order.
  constexpr std::size_t kCount = 3000;
  Trace trace(kCount);
  BatchWork work = trace.Work(kCount);
  work.outputsOf = [](std::size_t i) -> std::array<std::string, 2> {
    if (i == 1700) throw std::bad_alloc();
    return {"out/" + std::to_string(i % 7) + ".dds", std::string()};
  };
  RunBatch(work, 4);
  EXPECT_EQ(trace.mostAtOnce.load(), 1);
  EXPECT_TRUE(std::all_of(trace.runs.begin(), trace.runs.end(), [](int n) { return n == 1; }));
  EXPECT_EQ(trace.reported, InOrder(kCount));
}

}  // namespace
}  // namespace quarv
