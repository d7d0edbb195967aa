// How much memory a survey's passes hold, against the memory the machine
// has, so that a plan too large for it is refused with one line before any
// work instead of being ended by the kernel's OOM killer.
//
// A pass over a chunk of the grid N with c iteration counts at once holds,
// per point of a plane ((N + 1)^2 of them), 28 bytes of sample values for
// each count, 28 bytes of sign words for each 16 counts and 7 bytes of
// mirror verdicts (the chunk pass's own reckoning, levelset/grid_pass.hpp),
// plus the program itself, reckoned as 64 MiB: 1.1 GB for one count at
// 4096^3, as measured (peak resident 1.04 GB). A pass in double precision
// walks one count at a time over 8-byte samples: 56 bytes of sample values,
// 28 of sign words and 7 of verdicts a point, whatever the counts. The limit is --memory when
// given, otherwise the kernel's MemAvailable (/proc/meminfo) shared among the
// ranks of the job on this machine; without either there is none. Under the
// limit a grid's counts are read fewer at a time (the bits do not change:
// every chunk's sum is exact); a grid whose single count exceeds it is refused.
#pragma once

#include <string>

#include "tools/survey/survey_options.hpp"

namespace survey_tool {

// Bytes a pass over a chunk of the grid n holds with `counts` counts at once
// (in_double: a pass in double precision).
double pass_bytes(int n, int counts, bool in_double = false);

// The kernel's MemAvailable in bytes, or 0 when it cannot be read.
double available_memory();

// The limit for this run: options.memory_limit when set, otherwise
// MemAvailable over local_ranks; 0 for none.
double memory_limit_for(const survey_options& options, int local_ranks);

// False with one line when a grid of the plan needs more than `limit` bytes
// (0: no limit) even one count at a time.
bool plan_fits_memory(const survey_options& options, double limit, std::string* error);

// "1.5 GB", "85 MB": how messages show a size.
std::string shown_bytes(double bytes);

}  // namespace survey_tool
