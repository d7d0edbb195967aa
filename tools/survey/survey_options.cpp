// The option table of ruvidez_survey, its lists and its --help text.
#include "tools/survey/survey_options.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "levelset/grid_pass.hpp"
#include "tools/common/option_table.hpp"

namespace survey_tool {

using tool_options::option_row;
using tool_options::parse_int;

// Turns the command line into a checked survey plan. The constructor fills in the defaults, and
// option_table lists the options, each row in view here carrying a lambda that parses one value
// straight into survey_options. parse_options runs that table over argv and then tests the box
// against every grid, since only then are the box and the list of grids both settled. usage_text
// prints its option list from the same table, so a new row reaches the parser and the help
// together. chunk_planes_for is asked later, once per grid size.
survey_options::survey_options() {
  // The Hausdorff experiment: its box, function, iteration counts and grids.
  tool_options::set_experiment_surface(&pars);
  // Starting values only: parse_options puts each N of ns into a copy of pars before it checks the
  // box, and the plan takes its counts from niters and ns.
  pars.nx = pars.ny = pars.nz = 32;
  pars.fpars.niter = 32;
  // An option replaces its whole default list, since parse_list assigns rather than appends:
  // --niter 16 leaves {16}.
  niters = {32, 64, 128, 256};
  ns = {32, 64, 128, 256, 512};
}

namespace {

// "A" or "A..B", the latter meaning A, 2A, 4A, ... B.
bool parse_item(const std::string& item, long lowest, std::vector<int>* out, std::string& why) {
  // For "8..64" dots is 1, so A is read from "8" and B from "64".
  const size_t dots = item.find("..");
  int a = 0;
  if (dots == std::string::npos) {
    // A failed number leaves why empty, which tells parse_list to use the option's own expected
    // text.
    if (!parse_int(item.c_str(), lowest, &a)) return false;
    out->push_back(a);
    return true;
  }
  int b = 0;
  // Both ends must be at least 1 whatever lowest is, because doubling 0 would never reach B:
  // --niter takes 0 as a single item, but not 0..8.
  if (!parse_int(item.substr(0, dots).c_str(), 1, &a) || !parse_int(item.substr(dots + 2).c_str(), 1, &b)) {
    return false;
  }
  // From 3, n runs 3, 6, 12, 24: 3..24 passes, while 3..20 stops at 24 and is refused. With B
  // below A the loop never runs and n stays A, so that is refused too; A equal to B gives one
  // value. n is a long because it can pass B, which may be near the top of int.
  long n = a;
  while (n < b) n *= 2;
  if (n != b) {
    why = "a range A..B doubles from A to B, so B must be A times a power of two";
    return false;
  }
  // The test above ensures that the last value pushed is B itself; 8..64 gives 8, 16, 32, 64.
  for (n = a; n <= b; n *= 2) out->push_back(static_cast<int>(n));
  return true;
}

// A comma-separated list of items, each at least lowest; no value twice.
bool parse_list(const char* text, long lowest, std::vector<int>* out, std::string& why, const char* expected) {
  // Collected apart from *out, so a list that fails leaves the option's earlier value as it was.
  std::vector<int> values;
  const std::string s = text;
  size_t at = 0;
  for (;;) {
    const size_t comma = s.find(',', at);
    // An empty text or a trailing comma still yields an item, an empty one, which goes through
    // parse_item like the others; at may equal the length, which substr allows.
    const std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!parse_item(item, lowest, &values, why)) {
      // A reason set by parse_item is more exact and is kept; this relies on why being empty on
      // entry.
      if (why.empty()) why = expected;
      return false;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // Sorting a copy brings equal values together yet keeps the given order for --niter.
  // "32..128,64" sorts to 32, 64, 64, 128 and is refused.
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    why = "a value is given twice";
    return false;
  }
  *out = values;
  return true;
}

// A size in bytes: a positive number, optionally followed by K, M, G or T (powers of 1024).
bool parse_size(const char* text, double* out) {
  char* end = nullptr;
  // strtod reports a value out of range through errno but does not clear it on success, so an old
  // error would look like a new one.
  errno = 0;
  const double v = std::strtod(text, &end);
  // Written as !(v > 0) so that NaN is refused along with zero and negatives. Zero must not pass,
  // as a memory_limit of 0 means that none was given.
  if (end == text || errno != 0 || !(v > 0) || !std::isfinite(v)) return false;
  double unit = 1;
  // This test must come first: strchr also finds the terminating NUL, so a plain "500" would
  // otherwise be given a unit.
  if (*end != '\0') {
    const char* units = "KMGT";
    const char* at = std::strchr(units, *end);
    // Just one capital letter may follow the number: "8GB" and "8g" are refused.
    if (at == nullptr || end[1] != '\0') return false;
    // The position in units gives the power: G is at 2, so 1024^3, and "1.5G" becomes 1610612736.
    unit = std::pow(1024.0, static_cast<double>(at - units + 1));
  }
  *out = v * unit;
  // A finite number can still overflow once multiplied, as "1e308T" does.
  return std::isfinite(*out);
}

std::vector<option_row<survey_options>> option_table() {
  std::vector<option_row<survey_options>> rows = {
      {"niter", "K,K,...",
       "iteration counts of the power-8 map, 0 or more: a list, or A..B for A, 2A, 4A, ... B, or both joined "
       "by commas; one block of rows each, in this order (default 32..256)",
       [](const char* v, survey_options& o, std::string& why) {
         // The order given is kept, since it is the order of the blocks in the table.
         return parse_list(v, 0, &o.niters, why,
                           "expected whole numbers, 0 or more, or ranges A..B, separated by commas");
       }},
      {"n", "N,N,...|A..B",
       "grids of N x N x N cells: a list, or A..B for A, 2A, 4A, ... B, or both joined by commas (default "
       "32..512); the rows run in increasing N",
       [](const char* v, survey_options& o, std::string& why) {
         if (!parse_list(v, 1, &o.ns, why, "expected positive whole numbers or ranges A..B, separated by commas")) {
           return false;
         }
         // The rows rely on ns increasing, and sorting also puts the largest N at the back for the
         // limit below. A list that parsed holds at least one value, so back() exists.
         std::sort(o.ns.begin(), o.ns.end());
         // 46340 squared is 2147395600, within a 32-bit int; 46341 squared is 2147488281, beyond
         // its maximum of 2147483647.
         if (o.ns.back() > max_cells_per_axis) {
           why = "N above " + std::to_string(max_cells_per_axis) + " (N*N must fit in a 32-bit int)";
           return false;
         }
         return true;
       }},
  };
  tool_options::add_surface_rows(&rows);
  rows.insert(
      rows.end(),
      {
          {"journal", "FILE",
           "record every finished chunk in FILE and, when FILE holds a journal of the same plan and build, skip "
           "what it records: a survey killed at any moment and started again with the same arguments prints the "
           "same table. A journal of another plan or build is refused",
           [](const char* v, survey_options& o, std::string& why) {
             if (tool_options::parse_path(v, &o.journal)) return true;
             why = "expected a path";
             return false;
           }},
          {"csv", "FILE",
           "also write the rows to FILE as comma-separated values with a header line (niter, N, box, level, "
           "bailout, map, area to 17 digits, scaled area, triangles, cells, wall and processor seconds, threads, "
           "processes, cut cells: the cells with at least one triangle, precision); it appears once the survey is "
           "complete",
           [](const char* v, survey_options& o, std::string& why) {
             if (tool_options::parse_path(v, &o.csv)) return true;
             why = "expected a path";
             return false;
           }},
          {"chunk-planes", "P",
           "planes of cells per chunk, the unit of work and of the journal (default: about 2^25 cells, at least 16 "
           "planes); the table does not depend on it",
           [](const char* v, survey_options& o, std::string& why) {
             // 0 is refused here because chunk_planes_for reads it as "not given".
             if (parse_int(v, 1, &o.chunk_planes)) return true;
             why = "expected a positive whole number";
             return false;
           }},
          {"memory", "BYTES",
           "the memory the survey may use, in bytes or with K, M, G or T (default: the memory available, "
           "MemAvailable, shared among the job's ranks on this machine): a grid's iteration counts are read fewer "
           "at a time to stay within it, and a grid that needs more even one count at a time is refused",
           [](const char* v, survey_options& o, std::string& why) {
             if (parse_size(v, &o.memory_limit)) return true;
             why = "expected a positive size, such as 8G or 500M";
             return false;
           }},
          {"precision", "float|double",
           "the scalar of the whole pass (default float): double evaluates the level-set function in double "
           "precision at double sample points and computes the cut points and triangle areas in double, each "
           "area added exactly; the journal's plan and the CSV's precision column name it",
           [](const char* v, survey_options& o, std::string& why) {
             if (tool_options::parse_precision(v, &o.in_double)) return true;
             why = "expected float or double";
             return false;
           }},
          {"rank-timeout", "S",
           "under MPI: a rank that holds a chunk and has not been heard from for S seconds (default 60; it "
           "tells rank 0 every second that it is still computing) is taken for a lost host: rank 0 names it and "
           "ends the job, and the journal keeps every finished chunk for the next run; 0: wait for ever",
           [](const char* v, survey_options& o, std::string& why) {
             // 0 is allowed, and makes coordinate_ranks skip its search for silent ranks.
             if (parse_int(v, 0, &o.rank_timeout)) return true;
             why = "expected a whole number of seconds, 0 or more";
             return false;
           }},
      });
  tool_options::add_map_and_help_rows(&rows);
  return rows;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, survey_options* options, std::string* error) {
  if (!tool_options::parse_with_table(argc, argv, option_table(), options, error)) return false;
  // Help needs no valid plan, so it is answered before the box is checked.
  if (options->help) return true;
  // The box must be measurable on every grid of the plan (its cell size depends on N).
  for (int n : options->ns) {
    // A copy, so that the caller's pars keep their own counts; the first grid that fails ends the
    // check with its message in *error.
    ruvidez::fractallevelset::marchingtet_pars p = options->pars;
    p.nx = p.ny = p.nz = n;
    if (!tool_options::check_box(p, error)) return false;
  }
  return true;
}

int chunk_planes_for(const survey_options& options, int n) {
  if (options.chunk_planes == 0) return static_cast<int>(ruvidez::fractallevelset::mt_chunk_default_planes(n, n, n));
  // Capped at the grid's own planes: 64 asked for N = 32 gives 32, a single chunk.
  return std::min(options.chunk_planes, n);
}

std::string usage_text() {
  return "usage: ruvidez_survey [OPTIONS]\n"
         "\n"
         "Measures the area of the power-8 fractal's level set on a list of grids and\n"
         "iteration counts, for grids of any size: each grid is cut into chunks of\n"
         "planes, and every triangle's area is added exactly, so the table is the\n"
         "same bits for any thread count and chunk size. With --journal a survey can be\n"
         "killed and resumed.\n"
         "\n"
         "Options (a value follows the option or is joined to it with '='; a later\n"
         "option overrides an earlier one):\n" +
         tool_options::options_help(option_table()) +
         "\n"
         "Standard output: a first line '# ruvidez_survey: niter,N,msec,area,area/h/h',\n"
         "then one row per grid in the format of build/bin/ruvidez's table, an empty\n"
         "line after each iteration count. area is the exact sum of the triangles'\n"
         "areas rounded once; area/h/h is it in cell faces (h = box width / N); msec\n"
         "is the wall-clock time spent on the row's chunks, in this run and the runs\n"
         "its journal records; the rows of one grid are computed together, one orbit\n"
         "per sample read at every iteration count, and each gets an equal share of\n"
         "that time. scripts/hausdorff_report reads the table. On a terminal standard\n"
         "error shows each grid's progress; otherwise only errors.\n"
         "RUVIDEZ_HOST_THREADS sets the number of threads on the host backend.\n"
         "\n"
         "Exit status: 0 done; 2 bad options, outputs that are one file, an unwritable\n"
         "--csv path, a journal of another plan or build, or a grid larger than the\n"
         "memory (nothing is computed); 1 a chunk, the journal or standard output\n"
         "failed (the rows printed before it stand).\n";
}

}  // namespace survey_tool
