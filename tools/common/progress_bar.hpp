// Progress lines on standard error, for the tools' long runs (ruvidez_mesh's
// sweeps, ruvidez_survey's rows).
//
// progress_line draws the one line every tool shows:
//   "<label> [#########.....................]  31%  5.2M of 16.8M cells  2.1M cells/s  5 s left"
// preceded by a carriage return and an erase-to-end-of-line, so that each
// redraw overwrites the last; progress_clear erases it. A progress_bar
// record is a bar under one label: it draws only when standard error is a
// terminal (otherwise every call does nothing, so a log or a pipe gets
// nothing but errors), at most ten times a second. Work already done when
// the bar started (a resumed run) counts towards the share, not the rate.
#pragma once

#include <string>

namespace tool_progress {

// The line for done of total cells at rate cells a second (0: not known yet).
std::string progress_line(const std::string& label, long long done, long long total, double rate);

// Erases the line (standard error).
void progress_clear();

// Seconds on the monotonic clock.
double progress_clock();

struct progress_bar {
  bool shown = false;
  std::string label;
  long long total = 0;
  long long first = 0;  // done when the bar started
  double started = 0.0;
  double drawn = 0.0;
};

void progress_start(progress_bar* bar, const std::string& label, long long total, long long already_done);
// Throws nothing, so that a pass's progress observer may call it.
void progress_update(progress_bar* bar, long long done);
// Erases the line, if the bar drew one.
void progress_finish(progress_bar* bar);

}  // namespace tool_progress
