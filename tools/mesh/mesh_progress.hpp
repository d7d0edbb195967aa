// The progress bar of ruvidez_mesh on standard error.
//
// While a progress_bar lives, the library's passes report to it
// (levelset/progress.hpp), and it draws one line on standard
// error: the sweep over the grid (the mesh pass sweeps twice: to count, then
// to write), a bar, the cells done of the grid's, their rate and the time
// the sweep has left, at most ten times a second, and clears the line when
// the sweep is done, before anything else is printed. It draws only when
// standard error is a terminal and the grid has at least min_cells cells;
// otherwise it stays silent, and nothing of it reaches a file or a pipe.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/progress.hpp"

namespace mesh_tool {

class progress_bar {
 public:
  static constexpr long min_cells = 256L * 256L * 256L;

  explicit progress_bar(const ruvidez::fractallevelset::marchingtet_pars& pars);
  ~progress_bar();
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

 private:
  static bool report(void* self, long done, long total);
  void draw(long done, long total);

  bool shown_ = false;
  ruvidez::fractallevelset::mt_progress_observer previous_;
  int sweep_ = 0;
  long last_done_ = -1;
  double sweep_start_ = 0.0;
  double last_report_ = 0.0;
  double last_draw_ = 0.0;
};

}  // namespace mesh_tool
