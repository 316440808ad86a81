// One line on standard error that redraws itself while a run goes on, for a
// terminal only: assets done of the total, bytes written, rate, time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarv::cli {

class Progress {
 public:
  // Draws nothing unless `enabled` (standard error is a terminal). `total`:
  // 0 until the walk has found every asset.
  Progress(bool enabled, bool outputIsTerminal, std::uint64_t total);
  void SetTotal(std::uint64_t total) { total_ = total; }
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // After each asset is reported; redraws at most a few times a second.
  void Update(std::uint64_t done, std::uint64_t bytes);
  // Before a line on standard output: a terminal shared with it must not
  // show the line after a half-erased progress line.
  void BeforeOutputLine();
  // Erases the line for good.
  void Finish();

 private:
  void Erase();

  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool sharesTerminal_;
  std::uint64_t total_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  bool everDrawn_ = false;
  std::size_t shown_ = 0;  // characters on the line now
};

// The line itself, for `done` of `total` assets (0: not known yet) after `seconds`, in fewer
// than `columns` characters (0: any length): what does not fit is left out,
// the least needed first, so that the line never wraps.
std::string ProgressText(std::uint64_t done, std::uint64_t total, std::uint64_t bytes, double seconds,
                         std::size_t columns = 0);

// The columns a progress line on standard error may use: the terminal's,
// else COLUMNS, else 80.
std::size_t ProgressColumns();

}  // namespace quarv::cli
