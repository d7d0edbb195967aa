// The progress bar of ruvidez_mesh (mesh_progress.hpp).
#include "tools/mesh/mesh_progress.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace mesh_tool {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 16.8M, 950k, 12.
std::string short_count(double n) {
  char text[32];
  if (n >= 1e6) std::snprintf(text, sizeof text, "%.1fM", n / 1e6);
  else if (n >= 1e3) std::snprintf(text, sizeof text, "%.0fk", n / 1e3);
  else std::snprintf(text, sizeof text, "%.0f", n);
  return text;
}

}  // namespace

progress_bar::progress_bar(const ruvidez::fractallevelset::marchingtet_pars& pars) {
  const long cells = static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz);
  if (cells < min_cells || isatty(STDERR_FILENO) == 0) return;
  shown_ = true;
  last_report_ = now_seconds();
  ruvidez::fractallevelset::mt_progress_observer mine;
  mine.report = &progress_bar::report;
  mine.context = this;
  previous_ = ruvidez::fractallevelset::mt_set_progress_observer(mine);
}

progress_bar::~progress_bar() {
  if (!shown_) return;
  ruvidez::fractallevelset::mt_set_progress_observer(previous_);
  if (sweep_ > 0 && last_done_ >= 0) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void progress_bar::report(void* self, long done, long total) { static_cast<progress_bar*>(self)->draw(done, total); }

void progress_bar::draw(long done, long total) {
  const double t = now_seconds();
  if (done <= last_done_ || sweep_ == 0) {
    // A new sweep: it began when the previous one ended (or when the bar was made).
    ++sweep_;
    sweep_start_ = last_report_;
    last_draw_ = 0.0;
  }
  last_done_ = done;
  last_report_ = t;
  if (done >= total) {
    // The sweep is over: clear the line for whatever is printed next.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    return;
  }
  if (t - last_draw_ < 0.1) return;
  last_draw_ = t;
  constexpr int width = 30;
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(part * width);
  const double elapsed = t - sweep_start_;
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  std::string line = "\r\033[Ksweep " + std::to_string(sweep_) + " [" + std::string(filled, '#') +
                     std::string(width - filled, '.') + "] ";
  char tail[160];
  std::snprintf(tail, sizeof tail, "%3.0f%%  %s of %s cells", 100.0 * part, short_count(done).c_str(),
                short_count(total).c_str());
  line += tail;
  if (rate > 0.0) {
    std::snprintf(tail, sizeof tail, "  %s cells/s  %.0f s left", short_count(rate).c_str(),
                  static_cast<double>(total - done) / rate);
    line += tail;
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace mesh_tool
