// The tools' progress lines (progress_bar.hpp).
#include "tools/common/progress_bar.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>

namespace tool_progress {
namespace {

// 16.8M, 950k, 12.
std::string short_count(double n) {
  char text[32];
  // The limits are tested from the largest down and before rounding: 16777216 cells fall under the
  // second and print as 16.8M, 262144 under the third and print as 262k.
  if (n >= 1e9) std::snprintf(text, sizeof text, "%.2fG", n / 1e9);
  else if (n >= 1e6) std::snprintf(text, sizeof text, "%.1fM", n / 1e6);
  else if (n >= 1e3) std::snprintf(text, sizeof text, "%.0fk", n / 1e3);
  else std::snprintf(text, sizeof text, "%.0f", n);
  return text;
}

// 5 s, 12 min, 3.4 h.
std::string time_left(double seconds) {
  char text[32];
  // A unit is kept until about a hundred of it: 90 seconds print as 90 s, 300 as 5 min, 12240 as
  // 3.4 h.
  if (seconds < 100.0) std::snprintf(text, sizeof text, "%.0f s", seconds);
  else if (seconds < 6000.0) std::snprintf(text, sizeof text, "%.0f min", seconds / 60.0);
  else std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  return text;
}

}  // namespace

std::string progress_line(const std::string& label, long long done, long long total, double rate) {
  constexpr int width = 30;
  // An empty job counts as complete, which also keeps the division away from zero.
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Truncated, so the last mark appears only once done reaches total: 31% gives 9.3, hence 9 marks
  // and 21 dots. Callers keep done between 0 and total, because width - filled becomes a string
  // length and must not be negative.
  const int filled = static_cast<int>(part * width);
  std::string line = "\r\033[K" + label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
  char tail[160];
  std::snprintf(tail, sizeof tail, "%3.0f%%  %s of %s cells", 100.0 * part,
                short_count(static_cast<double>(done)).c_str(), short_count(static_cast<double>(total)).c_str());
  line += tail;
  // Without a rate the line ends after the counts; the time left divides by it.
  if (rate > 0.0) {
    line += "  " + short_count(rate) + " cells/s  " + time_left(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

void progress_clear() {
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

double progress_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void progress_start(progress_bar* bar, const std::string& label, long long total, long long already_done) {
  bar->shown = isatty(STDERR_FILENO) != 0;
  bar->label = label;
  bar->total = total;
  bar->first = already_done;
  bar->started = progress_clock();
  // Zero lies far behind the clock's reading, so the first update below passes the
  // tenth-of-a-second limit and draws at once.
  bar->drawn = 0.0;
  progress_update(bar, already_done);
}

void progress_update(progress_bar* bar, long long done) {
  if (!bar->shown) return;
  const double t = progress_clock();
  // An update that comes too early is dropped, not postponed, so the line on screen may lag behind
  // done.
  if (t - bar->drawn < 0.1) return;
  bar->drawn = t;
  const double elapsed = t - bar->started;
  // For a run resumed at 400 of 1000 cells that stands at 600 after 10 s, this gives 20 cells/s,
  // and progress_line then shows 20 s left.
  const double rate = elapsed > 0.0 ? static_cast<double>(done - bar->first) / elapsed : 0.0;
  // Called from inside a library pass (a progress observer), which an
  // exception must not cross: a line that cannot be had is not drawn.
  try {
    std::fputs(progress_line(bar->label, done, bar->total, rate).c_str(), stderr);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::fflush(stderr);
}

void progress_finish(progress_bar* bar) {
  if (bar->shown) progress_clear();
  bar->shown = false;
}

}  // namespace tool_progress
