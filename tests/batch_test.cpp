#include "batch/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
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

  // Input i's job may write output(i).
  BatchWork Work(std::size_t count, std::function<std::string(std::size_t)> output) {
    BatchWork work;
    work.count = count;
    work.plan = [output](std::size_t i, ExportJob& job) {
      job = ExportJob();
      job.input = std::to_string(i);
      job.outputs = {output(i), std::string()};
    };
    work.run = [this](const ExportJob& job) {
      const std::size_t i = std::stoul(job.input);
      started[i] = ++clock;
      const int now = ++running;
      int most = mostAtOnce.load();
      while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
      }
      ++runs[i];
      --running;
      ended[i] = ++clock;
      return ExportReport();
    };
    work.print = [this](std::size_t i, const ExportJob*, const ExportReport*, const std::string*) {
      reported.push_back(i);
      return true;
    };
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
  RunBatch(trace.Work(kCount, [](std::size_t i) { return i % 2 ? "TEX/A.DDS" : "tex/a.dds"; }), 4);
  for (std::size_t i = 1; i < kCount; ++i) ASSERT_GT(trace.started[i], trace.ended[i - 1]) << i;
  EXPECT_EQ(trace.reported, InOrder(kCount));
}

TEST(Batch, AJobShortOfMemoryIsTriedAgainAndNeverBreaksTheOrder) {
  // A job that cannot be made once is made again once others have ended; one
  // that can never be made is printed without it. Neither ends the process
  // or lets outputs that may collide be written out of order.
  constexpr std::size_t kCount = 3000;
  constexpr std::size_t kOnce = 1700, kNever = 1800;
  Trace trace(kCount);
  auto output = [](std::size_t i) { return "out/" + std::to_string(i % 7) + ".dds"; };
  BatchWork work = trace.Work(kCount, output);
  std::atomic<bool> thrown{false};
  std::vector<int> withoutJob(kCount, 0);
  const auto plan = work.plan;
  work.plan = [&](std::size_t i, ExportJob& job) {
    if (i == kNever || (i == kOnce && !thrown.exchange(true))) throw std::bad_alloc();
    plan(i, job);
  };
  const auto print = work.print;
  work.print = [&](std::size_t i, const ExportJob* job, const ExportReport* report, const std::string* text) {
    if (job == nullptr || report == nullptr) ++withoutJob[i];
    return print(i, job, report, text);
  };
  const BatchOutcome outcome = RunBatch(work, 4);
  EXPECT_EQ(outcome.unprinted, 0u);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(trace.runs[i], i == kNever ? 0 : 1) << i;
    EXPECT_EQ(withoutJob[i], i == kNever ? 1 : 0) << i;
    // The input before it with the same output ran (or was left out) first.
    const std::size_t before = i >= 7 && i - 7 == kNever ? i - 14 : i - 7;
    if (i >= 14 && i != kNever) {
      ASSERT_GT(trace.started[i], trace.ended[before]) << i;
    }
  }
  EXPECT_EQ(trace.reported, InOrder(kCount));
}

TEST(Batch, AResultThatCannotBePrintedCountsAsUnprinted) {
  Trace trace(5);
  BatchWork work = trace.Work(5, [](std::size_t i) { return std::to_string(i) + ".dds"; });
  const auto print = work.print;
  work.print = [&](std::size_t i, const ExportJob* job, const ExportReport* report, const std::string* text) {
    if (i == 3) throw std::bad_alloc();
    return print(i, job, report, text);
  };
  EXPECT_EQ(RunBatch(work, 2).unprinted, 1u);
  EXPECT_EQ(trace.reported, (std::vector<std::size_t>{0, 1, 2, 4}));
}

TEST(Batch, AReportThatEndsLeavesTheRestUntakenAndEveryWorkerReturns) {
  // The printer gives up at input 100 (standard output is gone) while the
  // workers hold inputs taken ahead, some waiting for an earlier one that
  // writes the same file: every one of them must return, and no input is
  // begun once the end is known, beyond what was already under way.
  constexpr std::size_t kCount = 5000, kLast = 100;
  Trace trace(kCount);
  BatchWork work = trace.Work(kCount, [](std::size_t i) { return "out/" + std::to_string(i % 7) + ".dds"; });
  const auto print = work.print;
  work.print = [&](std::size_t i, const ExportJob* job, const ExportReport* report, const std::string* text) {
    print(i, job, report, text);
    return i < kLast;
  };
  const BatchOutcome outcome = RunBatch(work, 8);
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(trace.reported, InOrder(kLast + 1));
  std::size_t ran = 0;
  for (std::size_t i = 0; i < kCount; ++i) ran += static_cast<std::size_t>(trace.runs[i]);
  EXPECT_LT(ran, kCount / 2);
}

}  // namespace
}  // namespace quarv
