// Many exports, several at once, with each one's result handed on exactly as
// one export after another would hand it on. Both front ends give this one
// scheduler their jobs and their printer; it runs the exports, tries again
// what failed for want of resources, and stops with the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "extract/export.h"

namespace quarv {

// How many exports run at once: QUARV_JOBS when it is a positive integer,
// else the processors this process may use; never more than the platform
// allows files pending at once.
unsigned BatchJobs();

// `requested` (0: the processors available) brought within those bounds.
unsigned ClampJobs(unsigned requested);

// How far the inputs taken may run ahead of the ones printed. A caller that
// keeps what it took of input i keeps it in place i % kBatchMostAhead: that
// place is not taken again before input i is printed.
constexpr std::size_t kBatchMostAhead = 1024;

// What taking the next input found.
enum class Taken : std::uint8_t {
  kNoMore,  // the inputs have ended
  kInput,
  // An input after which no later one writes into its output folder: the
  // names written there are let go once it is printed.
  kLastOfItsOutputFolder,
};

struct BatchWork {
  // Without `take`: inputs 0 to count - 1.
  std::size_t count = 0;
  // Takes input i (i = 0, 1, 2... in turn, one call at a time, under the
  // batch's lock, so the walk that feeds it runs while the exports do). One
  // that throws ends the inputs there: the outcome says they were cut short.
  std::function<Taken(std::size_t i)> take;
  // False when no job may write (a description): there is no output to keep
  // in order or to claim. A dry run claims its outputs as the real run would.
  bool mayWrite = true;
  // False when outputs in one output folder come from one input folder
  // only (a gallery's thumbnails, named by the asset's whole path): no
  // output is claimed, they are only kept in order.
  bool claims = true;
  // Makes the job of input i, when its turn comes, from several threads at
  // once. One that throws (memory short for a name) is tried again once
  // other exports have ended, and alone it is taken as a job that could not
  // be made: its input is printed without one.
  std::function<void(std::size_t i, ExportJob& job)> plan;
  // Makes input i's text for the printer, on the worker that ran it, right
  // after its export and outside the lock: the one printer then only writes
  // it. May be empty; one that throws leaves the text to print.
  std::function<std::string(std::size_t i, const ExportJob& job, const ExportReport& report)> text;
  // Prints input i's result: in input order, one at a time, as soon as it
  // and every input before it are done. `job` and `report` are null when
  // memory was too short to keep them, `text` when none was made. One that
  // throws (memory short for its text) is called again, so it must change
  // nothing before what may throw. One that answers false (the report cannot
  // be written) ends the batch: nothing more is taken or printed, and what
  // runs finishes.
  std::function<bool(std::size_t i, const ExportJob* job, const ExportReport* report, const std::string* text)> print;
  // Called when the printer has printed what was ready, before it lets
  // another print: lines a print left in a buffer go out here. False ends the
  // batch as a print's false does. May be empty.
  std::function<bool()> flush;
  // What runs input i's job: the engine, or a stand-in that traces the
  // schedule. What only the command means (ExportOptions, ImportOptions...)
  // is the caller's, kept by input as it keeps its inputs.
  std::function<ExportReport(std::size_t i, const ExportJob& job)> run = [](std::size_t, const ExportJob& job) {
    return ExportAsset(job);
  };
  // quarv's: each job is given the run's CoreShare (ExportJob::cores) and
  // holds one of its `jobs` cores while it runs; the first program's jobs
  // have none.
  bool shareCores = false;
};

struct BatchOutcome {
  // Inputs whose result could not be printed, however often tried: they
  // count as failed, never as nothing.
  std::size_t unprinted = 0;
  bool ended = false;     // a print answered false
  bool cutShort = false;  // a take threw: the inputs after it were never taken
  std::size_t taken = 0;  // the inputs taken
};

// Runs the work on up to `jobs` threads, the calling one included; with
// fewer threads when the system will not start more. An export that meets
// the process stopping (a signal, a console close) ends nothing early: its
// thread waits for the end, and nothing more is printed.
BatchOutcome RunBatch(const BatchWork& work, unsigned jobs);

}  // namespace quarv
