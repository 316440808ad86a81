#include "cli/progress.h"

#include <cstdio>

#include "cli/reporting.h"
#include "platform/console.h"

namespace quarv::cli {
namespace {

// A redraw costs a write to the terminal: four a second read as motion and
// cost nothing next to the exports.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string ClockText(double seconds) {
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  }
  return text;
}

}  // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total, std::uint64_t bytes, double seconds) {
  std::string text = Thousands(done) + " of " + Thousands(total) + " assets, " + HumanSize(bytes);
  if (seconds >= 0.5 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += ", " + Thousands(static_cast<std::uint64_t>(rate)) + " assets/s";
    text += ", " + ClockText(static_cast<double>(total - done) / rate) + " left";
  }
  return text;
}

Progress::Progress(bool enabled, bool outputIsTerminal, std::uint64_t total)
    : enabled_(enabled), sharesTerminal_(outputIsTerminal), total_(total), start_(Clock::now()) {}

Progress::~Progress() { Finish(); }

void Progress::Update(std::uint64_t done, std::uint64_t bytes) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (everDrawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  everDrawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::string text = ProgressText(done, total_, bytes, seconds);
  // Spaces over what a longer line before left, so no terminal escape is
  // needed (a Windows console may not take them).
  std::string line = "\r" + text;
  if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
  platform::WriteErrorText(line);
  shown_ = text.size();
}

void Progress::BeforeOutputLine() {
  if (sharesTerminal_) Erase();
}

void Progress::Erase() {
  if (!enabled_ || shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  platform::WriteErrorText(blank);
  shown_ = 0;
}

void Progress::Finish() { Erase(); }

}  // namespace quarv::cli
