#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "cli/reporting.h"
#include "platform/console.h"
#include "platform/terminal.h"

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

std::string ProgressText(std::uint64_t done, std::uint64_t total, std::uint64_t bytes, double seconds,
                         std::size_t columns) {
  // The total is known once the walk has ended (0 until then): a count
  // alone, and no time left, while it goes on.
  const std::string count = total > 0 ? Thousands(done) + " of " + Thousands(total) + " assets"
                                      : Thousands(done) + (done == 1 ? " asset" : " assets");
  const std::string size = HumanSize(bytes);
  std::string rate;
  std::string left;
  if (seconds >= 0.5 && done > 0) {
    const double perSecond = static_cast<double>(done) / seconds;
    rate = Thousands(static_cast<std::uint64_t>(perSecond)) + " assets/s";
    if (total >= done && total > 0) left = ClockText(static_cast<double>(total - done) / perSecond) + " left";
  }
  auto join = [](std::initializer_list<const std::string*> parts) {
    std::string text;
    for (const std::string* part : parts) {
      if (!part->empty()) text += (text.empty() ? "" : ", ") + *part;
    }
    return text;
  };
  const std::string shortCount = total > 0 ? Thousands(done) + "/" + Thousands(total) : Thousands(done);
  // From the whole line down to the count alone; the rate goes first, then
  // the bytes, and the time left stays as long as anything does.
  const std::string forms[] = {
      join({&count, &size, &rate, &left}),
      join({&count, &size, &left}),
      join({&count, &left}),
      join({&shortCount, &left}),
      shortCount,
  };
  // The last column is left free: a line that fills it makes some terminals
  // wrap before the carriage return that redraws it.
  for (const std::string& form : forms) {
    if (columns == 0 || form.size() < columns) return form;
  }
  return columns > 1 ? shortCount.substr(0, columns - 1) : std::string();
}

std::size_t ProgressColumns() {
  if (const unsigned columns = platform::ErrorColumns(); columns > 0) return columns;
  // A terminal that will not say, or a file that --progress writes to.
  if (const char* text = std::getenv("COLUMNS"); text != nullptr) {
    char* end = nullptr;
    const unsigned long columns = std::strtoul(text, &end, 10);
    if (end != text && *end == '\0' && columns > 0 && columns < 10000) return columns;
  }
  return 80;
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
  // Asked at each redraw, which is rare: a window resized meanwhile gets
  // lines of its new width.
  const std::size_t columns = ProgressColumns();
  const std::string text = ProgressText(done, total_, bytes, seconds, columns);
  // Spaces over what a longer line before left, so no terminal escape is
  // needed (a Windows console may not take them); never past the width.
  std::string line = "\r" + text;
  const std::size_t room = columns > text.size() ? columns - 1 - text.size() : 0;
  if (text.size() < shown_) line.append(std::min(shown_ - text.size(), room), ' ');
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
