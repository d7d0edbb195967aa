// The tools' progress bar (progress_bar.hpp).
#include "tools/common/progress_bar.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace tool_progress {
namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// 1234567 -> "1.23M"
std::string short_count(double v) {
  const char* suffix[] = {"", "k", "M", "G", "T", "P"};
  int s = 0;
  while (v >= 1000.0 && s < 5) {
    v /= 1000.0;
    ++s;
  }
  char text[32];
  std::snprintf(text, sizeof text, s == 0 ? "%.0f%s" : "%.3g%s", v, suffix[s]);
  return text;
}

std::string duration(double seconds) {
  char text[32];
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, (s / 60) % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lds", s);
  }
  return text;
}

void draw(const progress_bar& bar, double t) {
  constexpr int width = 24;
  const double share = bar.total > 0 ? static_cast<double>(bar.done) / static_cast<double>(bar.total) : 1.0;
  std::string cells(static_cast<size_t>(share * width + 0.5), '#');
  cells.resize(width, '.');
  const double elapsed = t - bar.started;
  const double rate = elapsed > 0.0 ? static_cast<double>(bar.done - bar.first) / elapsed : 0.0;
  const std::string left = rate > 0.0 ? duration(static_cast<double>(bar.total - bar.done) / rate) + " left" : "";
  std::fprintf(stderr, "\r%s [%s] %3.0f%% %s/%s %s, %s %s/s, %s\033[K", bar.label.c_str(), cells.c_str(), 100.0 * share,
               short_count(static_cast<double>(bar.done)).c_str(), short_count(static_cast<double>(bar.total)).c_str(),
               bar.unit.c_str(), short_count(rate).c_str(), bar.unit.c_str(), left.c_str());
  std::fflush(stderr);
}

}  // namespace

void progress_start(progress_bar* bar, const std::string& label, const std::string& unit, long long total,
                    long long already_done) {
  bar->shown = isatty(STDERR_FILENO) != 0;
  bar->label = label;
  bar->unit = unit;
  bar->total = total;
  bar->first = already_done;
  bar->done = already_done;
  bar->started = now();
  bar->drawn = 0.0;
  if (bar->shown) draw(*bar, bar->started);
}

void progress_update(progress_bar* bar, long long done) {
  bar->done = done;
  if (!bar->shown) return;
  const double t = now();
  if (t - bar->drawn < 0.2 && done < bar->total) return;
  bar->drawn = t;
  draw(*bar, t);
}

void progress_finish(progress_bar* bar) {
  if (bar->shown) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  bar->shown = false;
}

}  // namespace tool_progress
