// Many exports, several at once, with each one's result handed on exactly as
// one export after another would hand it on. Both front ends run their
// exports through this one scheduler.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace quarv {

// How many exports run at once: QUARV_JOBS when it is a positive integer,
// else the processors this process may use; never more than the platform
// allows files pending at once.
unsigned BatchJobs();

// `requested` (0: the processors available) brought within those bounds.
unsigned ClampJobs(unsigned requested);

struct BatchWork {
  std::size_t count = 0;
  // The outputs input i may write ("" for none). Inputs that may share an
  // output run in their order, so the later one's file stays, as in a
  // one-at-a-time run. Called for every input before any runs, from
  // several threads at once.
  std::function<std::array<std::string, 2>(std::size_t i)> outputsOf;
  // Runs input i. Answers false when it could not run for want of file
  // descriptors or memory, to be tried again once another export has
  // finished; when `alone` (no other export running) it must finish, and
  // answer true. One that throws is taken as short of memory: tried again,
  // or, alone, as finished without leaving what it found.
  std::function<bool(std::size_t i, bool alone)> run;
  // For each input in order, one at a time, as soon as it and every input
  // before it are done. One that throws (memory short for its text) is
  // called again, so it must change nothing before what may throw.
  std::function<void(std::size_t i)> report;
};

// Runs the work on up to `jobs` threads, the calling one included; with
// fewer threads when the system will not start more.
void RunBatch(const BatchWork& work, unsigned jobs);

}  // namespace quarv
