// The progress bar of ruvidez_mesh (mesh_progress.hpp).
#include "tools/mesh/mesh_progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>

#include "tools/common/progress_bar.hpp"

namespace mesh_tool {

progress_bar::progress_bar(const ruvidez::fractallevelset::marchingtet_pars& pars) {
  const long cells = static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz);
  if (cells < min_cells || isatty(STDERR_FILENO) == 0) return;
  shown_ = true;
  last_report_ = tool_progress::progress_clock();
  ruvidez::fractallevelset::mt_progress_observer mine;
  mine.report = &progress_bar::report;
  mine.context = this;
  previous_ = ruvidez::fractallevelset::mt_set_progress_observer(mine);
}

progress_bar::~progress_bar() {
  if (!shown_) return;
  ruvidez::fractallevelset::mt_set_progress_observer(previous_);
  if (sweep_ > 0 && last_done_ >= 0) tool_progress::progress_clear();
}

// The report comes from inside the library's pass, which an exception must
// not cross; a line that cannot be had for want of memory is simply not drawn.
// The bar never stops a pass.
bool progress_bar::report(void* self, long done, long total) {
  try {
    static_cast<progress_bar*>(self)->draw(done, total);
  } catch (const std::bad_alloc&) {
  }
  return true;
}

void progress_bar::draw(long done, long total) {
  const double t = tool_progress::progress_clock();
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
    tool_progress::progress_clear();
    return;
  }
  if (t - last_draw_ < 0.1) return;
  last_draw_ = t;
  const double elapsed = t - sweep_start_;
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  const std::string line = tool_progress::progress_line("sweep " + std::to_string(sweep_), done, total, rate);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace mesh_tool
