#include "batch/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Arrays asked for without exceptions of at least this many bytes are
// refused, as under a tight memory limit: how a test makes the batch's
// table of names short of memory. Made as the library's own nothrow form
// makes them, so every allocator pairs it with its delete[]. The
// sanitizers' runtimes define this allocation themselves.
#ifndef QUARV_SANITIZED
static std::atomic<std::size_t> refuseArraysFrom{SIZE_MAX};

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size >= refuseArraysFrom.load()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
#endif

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
    work.run = [this](std::size_t, const ExportJob& job) {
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

TEST(Batch, AnInputWaitsForEveryEarlierWriterOfItsOutputs) {
  // Input 3j writes A_j, 3j+1 (slow) B_j, and 3j+2 both, B_j second: it may
  // start only once both have ended, the slow writer of its second output too.
  constexpr std::size_t kCount = 600;
  for (const bool slowSecond : {true, false}) {
    SCOPED_TRACE(slowSecond ? "the second output's writer is slow" : "the first output's writer is slow");
    Trace trace(kCount);
    BatchWork work = trace.Work(kCount, [](std::size_t) { return std::string(); });
    work.plan = [](std::size_t i, ExportJob& job) {
      job = ExportJob();
      job.input = std::to_string(i);
      const std::string a = "out/a" + std::to_string(i / 3) + ".dds", b = "out/b" + std::to_string(i / 3) + ".dds";
      job.outputs = i % 3 == 0   ? std::array<std::string, 2>{a, ""}
                    : i % 3 == 1 ? std::array<std::string, 2>{b, ""}
                                 : std::array<std::string, 2>{a, b};
    };
    const auto run = work.run;
    work.run = [&, run](std::size_t at, const ExportJob& job) {
      const std::size_t i = std::stoul(job.input);
      if (i % 3 == (slowSecond ? 1u : 0u)) std::this_thread::sleep_for(std::chrono::microseconds(300));
      return run(at, job);
    };
    RunBatch(work, 8);
    for (std::size_t i = 2; i < kCount; i += 3) {
      ASSERT_GT(trace.started[i], trace.ended[i - 2]) << i;
      ASSERT_GT(trace.started[i], trace.ended[i - 1]) << i;
    }
    EXPECT_EQ(trace.reported, InOrder(kCount));
  }
}

TEST(Batch, OutputsStayInOrderWhenMemoryIsShortForTheirNames) {
  // Without memory for the table that orders them, outputs that fold alike
  // are still written one after the other, in input order.
#ifdef QUARV_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes define the allocation this test refuses";
#else
  constexpr std::size_t kCount = 1500;
  Trace trace(kCount);
  BatchWork work = trace.Work(kCount, [](std::size_t i) { return i % 2 ? "TEX/A.DDS" : "tex/a.dds"; });
  refuseArraysFrom = 16 * 1024;
  RunBatch(work, 4);
  refuseArraysFrom = SIZE_MAX;
  for (std::size_t i = 1; i < kCount; ++i) ASSERT_GT(trace.started[i], trace.ended[i - 1]) << i;
  EXPECT_EQ(trace.reported, InOrder(kCount));
#endif
}

TEST(Batch, AScanShortOfMemoryIsTriedAgain) {
  // Memory short for the scan's window is no property of the asset: the
  // export is run again and its second answer is the one printed.
  constexpr std::size_t kCount = 40, kShort = 17;
  Trace trace(kCount);
  BatchWork work = trace.Work(kCount, [](std::size_t i) { return std::to_string(i) + ".dds"; });
  const auto run = work.run;
  std::atomic<bool> failed{false};
  work.run = [&, run](std::size_t at, const ExportJob& job) {
    ExportReport report = run(at, job);
    if (std::stoul(job.input) == kShort && !failed.exchange(true)) report.error = Error::kScanNoMemory;
    return report;
  };
  std::vector<Error> printed(kCount, Error::kNone);
  const auto print = work.print;
  work.print = [&](std::size_t i, const ExportJob* job, const ExportReport* report, const std::string* text) {
    printed[i] = report != nullptr ? report->error : Error::kNoMemory;
    return print(i, job, report, text);
  };
  RunBatch(work, 4);
  EXPECT_EQ(trace.runs[kShort], 2);
  EXPECT_EQ(printed[kShort], Error::kNone);
  EXPECT_EQ(trace.reported, InOrder(kCount));
}

}  // namespace
}  // namespace quarv
