// Command-line options of ruvidez_survey: the plan of a survey.
//
// A plan is a list of iteration counts and a list of grids N (N x N x N
// cells), over one box and one level-set function; its rows are every
// (niter, N), N increasing within each iteration count, the iteration
// counts in the order given. Each row is cut into chunks of whole planes of
// cells; the chunk size changes how the work is cut and how much a crash can
// lose, never a digit of the result. The option conventions (table, values,
// messages) are those of every tool (tools/common/option_table.hpp).
#pragma once

#include <string>
#include <vector>

#include "levelset/grid.hpp"

namespace survey_tool {

// The largest N: the chunk pass needs N*N within a 32-bit int.
constexpr int max_cells_per_axis = 46340;

struct survey_options {
  ruvidez::fractallevelset::marchingtet_pars pars;  // box and function; counts and niter are set per row
  std::vector<int> niters;                          // in the order given
  std::vector<int> ns;                              // increasing
  int chunk_planes = 0;                             // 0: chunk_planes_for chooses
  double memory_limit = 0;                          // bytes (--memory); 0: the machine's (survey_memory.hpp)
  int rank_timeout = 60;  // seconds a rank may hold a chunk unheard (--rank-timeout); 0: never
  bool fast_power = false;
  bool in_double = false;  // --precision double: the double field, its cut points and areas in double
  std::string journal;
  std::string csv;
  bool help = false;

  survey_options();
};

// Parses argv[1 ...]. True, or false with a one-line message in *error.
bool parse_options(int argc, const char* const* argv, survey_options* options, std::string* error);

std::string usage_text();

// Planes per chunk of the grid N: the option's value, or the chunk pass's
// default (mt_chunk_default_planes: about 2^25 cells a chunk and at least 16
// planes, as a chunk evaluates its first plane's lower samples again, a few
// per cent at 16 planes); never more than N.
int chunk_planes_for(const survey_options& options, int n);

}  // namespace survey_tool
