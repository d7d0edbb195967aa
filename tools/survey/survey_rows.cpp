// The rows of a survey's plan, one chunk's computation and a row's lines (survey_rows.hpp).
#include "tools/survey/survey_rows.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "levelset/chunk_pass.hpp"
#include "levelset/grid_pass.hpp"
#include "tools/survey/survey_memory.hpp"
#include "util/defs.hpp"

namespace survey_tool {
namespace {

using namespace ruvidez::fractallevelset;

// A reading means something only as the difference of two readings of the same clock, which is how
// compute_unit uses it.
double seconds_of(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::string float_bits(float f) {
  // The bits are copied rather than the value converted, so two floats give the same text only
  // when they are the same bits: 1.0f gives 3f800000, and 0 and -0 differ. The zero padding keeps
  // every value at eight digits, which fit hex with their terminator.
  unsigned int b;
  std::memcpy(&b, &f, sizeof b);
  char hex[12];
  std::snprintf(hex, sizeof hex, "%08x", b);
  return hex;
}

std::string point_bits(const ruvidez::cuvec3f& p) {
  return float_bits(p.x) + "," + float_bits(p.y) + "," + float_bits(p.z);
}

const char* precision_name(const survey_options& o) { return o.in_double ? "double" : "float"; }

}  // namespace

// A row's number is its place in this order, iteration counts outside and grids inside: with two
// counts and three grids, row 4 is the second count on the second grid. Journal records carry that
// number, so another order here would make an existing journal's records fail records_fit.
std::vector<row_plan> rows_of(const survey_options& o) {
  std::vector<row_plan> rows;
  for (int niter : o.niters) {
    for (int n : o.ns) {
      const int planes = chunk_planes_for(o, n);
      // The division rounds up, so a remainder gets a thinner last chunk: N 100 with 32 planes
      // gives 131 / 32 = 4 chunks.
      rows.push_back({niter, n, planes, (n + planes - 1) / planes, o.in_double});
    }
  }
  return rows;
}

std::string plan_text(const survey_options& o) {
  std::string niters;
  for (int k : o.niters) niters += (niters.empty() ? "" : ",") + std::to_string(k);
  std::string grids;
  for (int n : o.ns) {
    // The planes per chunk go in beside N because a record's index names different planes under
    // another cut. How rows are grouped into units stays out: records are kept per row and chunk,
    // whichever unit computed them.
    grids += (grids.empty() ? "" : ",") + std::to_string(n) + ":" + std::to_string(chunk_planes_for(o, n));
  }
  return "niter=" + niters + " n:planes=" + grids + " lower=" + point_bits(o.pars.lowercorner) +
         " upper=" + point_bits(o.pars.uppercorner) + " level=" + float_bits(o.pars.fpars.level) +
         " bailout=" + float_bits(o.pars.fpars.bailout) + " map=" + (o.fast_power ? "fast" : "standard") +
         " precision=" + precision_name(o);
}

chunk_record chunk_of(const std::vector<row_plan>& rows, int row, int index) {
  const row_plan& p = rows[static_cast<size_t>(row)];
  chunk_record r;
  r.row = row;
  r.index = index;
  r.niter = p.niter;
  r.n = p.n;
  r.k0 = static_cast<long>(index) * p.planes;
  // k1 is exclusive and clipped to the grid: N 100, 32 planes, index 3 gives k0 = 96 and k1 = 100.
  // The index is not checked here; it must be below the row's chunk count.
  r.k1 = std::min<long>(p.n, r.k0 + p.planes);
  r.in_double = p.in_double;
  return r;
}

bool records_fit(const survey_journal& journal, const std::vector<row_plan>& rows, std::string* error) {
  for (const chunk_record& r : journal.records) {
    // The range test must come first, since chunk_of indexes the rows unchecked.
    const bool known = r.row >= 0 && r.row < static_cast<int>(rows.size()) && r.index >= 0 &&
                       r.index < rows[static_cast<size_t>(r.row)].chunks;
    if (known) {
      const chunk_record plan = chunk_of(rows, r.row, r.index);
      if (r.niter == plan.niter && r.n == plan.n && r.k0 == plan.k0 && r.k1 == plan.k1 &&
          r.in_double == plan.in_double) {
        // r is itself in the journal, so the lookup has a match; a chunk recorded once is compared
        // with itself. The times are left out of the comparison, as two computations of one chunk
        // may take different times.
        const chunk_record* first = find_chunk(journal, r.row, r.index);
        if (first->triangles == r.triangles && first->cut_cells == r.cut_cells && same_area(*first, r)) {
          continue;
        }
      }
    }
    *error = "journal '" + journal.path + "': a record of row " + std::to_string(r.row) + ", chunk " +
             std::to_string(r.index) + " does not fit the plan or contradicts another";
    return false;
  }
  return true;
}

std::string chunk_name(const chunk_record& c) {
  return "niter " + std::to_string(c.niter) + ", N " + std::to_string(c.n) + ", planes " + std::to_string(c.k0) + ".." +
         std::to_string(c.k1 - 1);
}

int counts_at_once(int n, double limit) {
  // The cap at max_unit_rows protects the fixed arrays in chunk_unit and compute_unit. The loop
  // below then gives up one count at a time while the pass would exceed the limit, and stops at
  // one even if that one is still over it.
  int counts = std::min(max_unit_rows, mt_chunk_counts_at_once(n, n));
  while (counts > 1 && limit > 0 && pass_bytes(n, counts) > limit) --counts;
  return counts;
}

std::vector<chunk_unit> units_to_do(const survey_table& t) {
  std::vector<int> ns;
  for (const row_plan& p : t.rows) {
    // A grid size occurs once for each iteration count in the plan, so repeats are dropped here.
    if (std::find(ns.begin(), ns.end(), p.n) == ns.end()) ns.push_back(p.n);
  }
  std::sort(ns.begin(), ns.end());
  std::vector<chunk_unit> units;
  for (int n : ns) {
    std::vector<int> grid;  // the rows of this grid, by increasing iteration count
    for (size_t r = 0; r < t.rows.size(); ++r) {
      if (t.rows[r].n == n) grid.push_back(static_cast<int>(r));
    }
    // Stable, so rows with equal iteration counts keep the plan's order and the same table always
    // gives the same units.
    std::stable_sort(grid.begin(), grid.end(), [&](int a, int b) {
      return t.rows[static_cast<size_t>(a)].niter < t.rows[static_cast<size_t>(b)].niter;
    });
    const int at_once = counts_at_once(n, t.options->memory_limit);
    // The first row's chunk count serves the whole grid, because rows_of derives planes and chunks
    // from the options and N alone.
    for (int c = 0; c < t.rows[static_cast<size_t>(grid[0])].chunks; ++c) {
      chunk_unit unit;
      unit.index = c;
      for (int row : grid) {
        // Finished rows are skipped before units are filled, so the missing ones are packed
        // together: five missing rows at two at once give units of 2, 2 and 1.
        if (chunk_finished(t, row, c)) continue;
        unit.rows[unit.count++] = row;
        if (unit.count == at_once) {
          units.push_back(unit);
          // Only the count is reset: the chunk index still holds, and entries of rows past count
          // are not read.
          unit.count = 0;
        }
      }
      if (unit.count > 0) units.push_back(unit);
    }
  }
  return units;
}

std::string unit_name(const std::vector<row_plan>& rows, const chunk_unit& u) {
  // Any row of the unit would give the same planes, as they share one grid; the unit must hold at
  // least one row.
  const chunk_record first = chunk_of(rows, u.rows[0], u.index);
  std::string counts;
  for (int t = 0; t < u.count; ++t) {
    counts += (t == 0 ? "" : ",") + std::to_string(rows[static_cast<size_t>(u.rows[t])].niter);
  }
  return "N " + std::to_string(first.n) + ", niter " + counts + ", planes " + std::to_string(first.k0) + ".." +
         std::to_string(first.k1 - 1);
}

namespace {

// The chunk pass over the unit's chunk (float or double results); the
// counts into out. False with the pass's one-line reason.
template <class Result>
bool pass_into(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, const chunk_unit& u,
               Result* chunks, chunk_record* out, std::string* error) {
  // The plane range is read from out[0], so compute_unit must fill the records before this call.
  // The reason of a failure is taken from the first result, whatever the number of counts.
  if (mt_chunk_pass_niters(pars, kernels, niters, u.count, out[0].k0, out[0].k1, chunks) != ruvidez::kelcu_success) {
    *error = chunks[0].error;
    return false;
  }
  for (int t = 0; t < u.count; ++t) {
    out[t].triangles = chunks[t].triangles;
    out[t].cut_cells = chunks[t].cut_cells;
  }
  return true;
}

}  // namespace

// Fills the plan's part of each record first, runs one pass for all rows, then adds results and
// times. The caller provides room for unit.count records, and the count must lie between 1 and
// max_unit_rows. After a failure the records hold no results.
bool compute_unit(const survey_options& o, const std::vector<row_plan>& rows, const chunk_unit& u, chunk_record* out,
                  std::string* error) {
  int niters[max_unit_rows];
  for (int t = 0; t < u.count; ++t) {
    out[t] = chunk_of(rows, u.rows[t], u.index);
    niters[t] = out[t].niter;
  }
  marchingtet_pars pars = o.pars;
  // The options' parameters serve every grid of the plan, so a copy takes this unit's N.
  pars.nx = pars.ny = pars.nz = out[0].n;
  const mt_kernel_set& kernels = o.fast_power ? mt_fastpower_kernels() : mt_standard_kernels();
  const double wall0 = seconds_of(CLOCK_MONOTONIC);
  // This clock adds up the processor time of all threads of the process, so it can run ahead of
  // the wall clock.
  const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  if (o.in_double) {
    mt_chunk_result_double chunks[max_unit_rows];
    if (!pass_into(pars, kernels, niters, u, chunks, out, error)) {
      *error = unit_name(rows, u) + ": " + *error;
      return false;
    }
    // Only the area of the chosen precision is set; the other sum stays as chunk_of left it.
    for (int t = 0; t < u.count; ++t) out[t].area_double = chunks[t].area;
  } else {
    mt_chunk_result chunks[max_unit_rows];
    if (!pass_into(pars, kernels, niters, u, chunks, out, error)) {
      *error = unit_name(rows, u) + ": " + *error;
      return false;
    }
    for (int t = 0; t < u.count; ++t) out[t].area = chunks[t].area;
  }
  // The rows shared one pass, so each is charged an equal part and their sum is the true cost: a
  // pass of 12 s over four rows adds 3 s to each.
  const double share = 1.0 / static_cast<double>(u.count);
  const double wall = (seconds_of(CLOCK_MONOTONIC) - wall0) * share;
  const double cpu = (seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * share;
  for (int t = 0; t < u.count; ++t) {
    out[t].wall_seconds = wall;
    out[t].cpu_seconds = cpu;
  }
  return true;
}

// Both sums are merged whatever the precision, as the unused one holds nothing, and row_area reads
// the one that counts. The wall time is a sum over chunks, so chunks computed side by side on
// several ranks add up to more than the time that passed.
void add_to_row(row_result* row, const chunk_record& c) {
  ruvidez::exact_sum_merge(row->area, c.area);
  ruvidez::exact_double_sum_merge(row->area_double, c.area_double);
  row->triangles += c.triangles;
  row->cut_cells += c.cut_cells;
  row->wall += c.wall_seconds;
  row->cpu += c.cpu_seconds;
}

std::string table_heading() { return "# ruvidez_survey: niter,N,msec,area,area/h/h\n"; }

namespace {

// The row's area in cell faces (mt_scaled_area) on the grid of N.
double scaled_area(const survey_options& o, int n, double area) {
  marchingtet_pars grid = o.pars;
  grid.nx = grid.ny = grid.nz = n;
  return mt_scaled_area(grid, area);
}

// The row's exact area rounded once.
double row_area(const survey_options& o, const row_result& result) {
  return o.in_double ? ruvidez::exact_double_sum_to_double(result.area_double)
                     : ruvidez::exact_sum_to_double(result.area);
}

}  // namespace

std::string table_line(const survey_options& o, const std::vector<row_plan>& rows, size_t r, const row_result& result) {
  const row_plan& p = rows[r];
  const double area = row_area(o, result);
  char line[160];
  std::snprintf(line, sizeof line, "%d,%d,%1.6g,%1.6g,%1.6g\n", p.niter, p.n, 1000.0 * result.wall, area,
                scaled_area(o, p.n, area));
  // The test for the last row comes first, as it keeps rows[r + 1] within the plan. With counts 10
  // and 20 on two grids, the empty line follows rows 1 and 3.
  const bool block_ends = r + 1 == rows.size() || rows[r + 1].niter != p.niter;
  return std::string(line) + (block_ends ? "\n" : "");
}

std::string csv_header() {
  // The names must keep the order of the values in csv_line's format.
  return "niter,n,lower_x,lower_y,lower_z,upper_x,upper_y,upper_z,level,bailout,map,area,scaled_area,triangles,"
         "cells,wall_seconds,processor_seconds,threads,processes,cut_cells,precision\n";
}

std::string csv_line(const survey_options& o, const row_plan& p, const row_result& result, int threads, int processes) {
  const double area = row_area(o, result);
  const ruvidez::cuvec3f& a = o.pars.lowercorner;
  const ruvidez::cuvec3f& b = o.pars.uppercorner;
  char line[512];
  // Nine significant digits bring a float back exactly, and seventeen a double. The cell count is
  // widened before it is multiplied, since 4096^3 is beyond 32 bits.
  std::snprintf(line, sizeof line,
                "%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%s,%.17g,%.17g,%lld,%lld,%.3f,%.3f,%d,%d,%lld,%s\n",
                p.niter, p.n, a.x, a.y, a.z, b.x, b.y, b.z, o.pars.fpars.level, o.pars.fpars.bailout,
                o.fast_power ? "fast" : "standard", area, scaled_area(o, p.n, area), result.triangles,
                static_cast<long long>(p.n) * p.n * p.n, result.wall, result.cpu, threads, processes, result.cut_cells,
                precision_name(o));
  return line;
}

void start_table(const survey_options& o, survey_journal* journal, survey_table* t) {
  *t = survey_table();
  // The table keeps pointers to the options and the journal, so both must outlive it.
  t->options = &o;
  t->rows = rows_of(o);
  t->journal = journal;
  for (const row_plan& p : t->rows) {
    t->done.emplace_back(static_cast<size_t>(p.chunks));
    t->have.emplace_back(static_cast<size_t>(p.chunks), false);
  }
  t->csv_lines = csv_header();
  if (journal == nullptr) return;
  for (const chunk_record& r : journal->records) {  // records_fit has checked them
    // Of repeated records the first is kept; records_fit has made sure that they agree in area and
    // counts.
    if (t->have[static_cast<size_t>(r.row)][static_cast<size_t>(r.index)]) continue;
    t->have[static_cast<size_t>(r.row)][static_cast<size_t>(r.index)] = true;
    t->done[static_cast<size_t>(r.row)][static_cast<size_t>(r.index)] = r;
  }
}

bool chunk_finished(const survey_table& t, int row, int index) {
  return t.have[static_cast<size_t>(row)][static_cast<size_t>(index)];
}

long long cells_finished(const survey_table& t, int row) {
  const row_plan& p = t.rows[static_cast<size_t>(row)];
  long long cells = 0;
  for (int c = 0; c < p.chunks; ++c) {
    if (!chunk_finished(t, row, c)) continue;
    const chunk_record& r = t.done[static_cast<size_t>(row)][static_cast<size_t>(c)];
    // The planes come from the record, as the last chunk may be thinner: planes 96..99 of N 100
    // add 40,000 cells.
    cells += static_cast<long long>(p.n) * p.n * (r.k1 - r.k0);
  }
  return cells;
}

bool finish_chunk(survey_table* t, const chunk_record& r, std::string* error) {
  // The journal comes first: if it refuses the record, the chunk stays unfinished in the table and
  // its row is not printed.
  if (t->journal != nullptr && !append_chunk(t->journal, r, error)) return false;
  // No lock is taken, and vector<bool> packs neighbouring flags together, so calls on one table
  // must not overlap.
  t->have[static_cast<size_t>(r.row)][static_cast<size_t>(r.index)] = true;
  t->done[static_cast<size_t>(r.row)][static_cast<size_t>(r.index)] = r;
  return true;
}

bool print_finished_rows(survey_table* t, std::string* error) {
  for (; t->printed < t->rows.size(); ++t->printed) {
    const size_t r = t->printed;
    const row_plan& p = t->rows[r];
    row_result result;
    for (int c = 0; c < p.chunks; ++c) {
      // An incomplete row is no error: printing stops here and a later call starts again at this
      // row with a fresh sum. If rows 0 and 2 are complete, row 0 is printed and row 2 waits for
      // row 1.
      if (!chunk_finished(*t, static_cast<int>(r), c)) return true;
      add_to_row(&result, t->done[r][static_cast<size_t>(c)]);
    }
    std::fputs(table_line(*t->options, t->rows, r, result).c_str(), stdout);
    // A table that cannot be written (a full disk) ends the survey; its journal keeps what was done.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      *error = std::string("cannot write the table to standard output: ") + std::strerror(errno);
      return false;
    }
    // Reached only after the flush succeeded, so the CSV holds no row that failed to print. The
    // table's threads and processes must be set before the first row is printed, as each line
    // takes their values here.
    t->csv_lines += csv_line(*t->options, p, result, t->threads, t->processes);
  }
  return true;
}

}  // namespace survey_tool
