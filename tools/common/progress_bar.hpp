// A progress bar on standard error, for the tools' long runs.
//
// It is drawn only when standard error is a terminal (otherwise every call
// does nothing, so a log or a pipe gets nothing but errors), on one line
// that each redraw overwrites: the label, a bar, the share done, the units
// done of the total, the rate and the estimated time left. Redraws are
// limited to a few a second. Work that was already done when the bar
// started (a resumed run) counts towards the share, not towards the rate.
#pragma once

#include <string>

namespace tool_progress {

struct progress_bar {
  bool shown = false;
  std::string label;
  std::string unit;  // what is counted, e.g. "cells"
  long long total = 0;
  long long first = 0;  // done when the bar started
  long long done = 0;
  double started = 0.0;  // seconds on the monotonic clock
  double drawn = 0.0;
};

void progress_start(progress_bar* bar, const std::string& label, const std::string& unit, long long total,
                    long long already_done);
void progress_update(progress_bar* bar, long long done);
// Clears the line.
void progress_finish(progress_bar* bar);

}  // namespace tool_progress
