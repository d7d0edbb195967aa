// ruvidez_survey's run, from the options to the exit status (survey_program.hpp).
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "levelset/kelcufracls_chunkpass.hpp"
#include "levelset/kelcufracls_progress.hpp"
#include "math/kelcu_exactsum.hpp"
#include "tools/common/option_table.hpp"
#include "tools/common/output_file.hpp"
#include "tools/common/program_frame.hpp"
#include "tools/common/progress_bar.hpp"
#include "tools/survey/survey_journal.hpp"
#include "tools/survey/survey_options.hpp"
#include "tools/survey/survey_program.hpp"
#include "util/kelcu_defs.hpp"
#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/launch.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;
using survey_tool::chunk_record;
using survey_tool::survey_options;

using tool_frame::exit_done;
using tool_frame::exit_failed;
using tool_frame::exit_usage;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "ruvidez_survey: %s (see --help)\n", message.c_str());
  return exit_usage;
}

int failure(const std::string& message, int status = exit_failed) {
  std::fprintf(stderr, "ruvidez_survey: %s\n", message.c_str());
  return status;
}

double seconds_of(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One row of the plan and how it is cut.
struct row_plan {
  int niter;
  int n;
  int planes;  // per chunk
  int chunks;
};

std::vector<row_plan> rows_of(const survey_options& o) {
  std::vector<row_plan> rows;
  for (int niter : o.niters) {
    for (int n : o.ns) {
      const int planes = survey_tool::chunk_planes_for(o, n);
      rows.push_back({niter, n, planes, (n + planes - 1) / planes});
    }
  }
  return rows;
}

std::string float_bits(float f) {
  unsigned int b;
  std::memcpy(&b, &f, sizeof b);
  char hex[12];
  std::snprintf(hex, sizeof hex, "%08x", b);
  return hex;
}

std::string point_bits(const ruvidez::cuvec3f& p) {
  return float_bits(p.x) + "," + float_bits(p.y) + "," + float_bits(p.z);
}

// The plan as the journal names it: everything that decides a chunk's bits
// and the chunks' boundaries; floats by their bits.
std::string plan_text(const survey_options& o) {
  std::string niters;
  for (int k : o.niters) niters += (niters.empty() ? "" : ",") + std::to_string(k);
  std::string grids;
  for (int n : o.ns) {
    grids += (grids.empty() ? "" : ",") + std::to_string(n) + ":" + std::to_string(survey_tool::chunk_planes_for(o, n));
  }
  return "niter=" + niters + " n:planes=" + grids + " lower=" + point_bits(o.pars.lowercorner) +
         " upper=" + point_bits(o.pars.uppercorner) + " level=" + float_bits(o.pars.fpars.level) +
         " bailout=" + float_bits(o.pars.fpars.bailout) + " map=" + (o.fast_power ? "fast" : "standard");
}

// Every record must be a chunk of the plan, and two records of one chunk must agree.
bool records_fit(const survey_tool::survey_journal& journal, const std::vector<row_plan>& rows, std::string* error) {
  for (const chunk_record& r : journal.records) {
    const bool known = r.row >= 0 && r.row < static_cast<int>(rows.size()) && r.index >= 0 &&
                       r.index < rows[static_cast<size_t>(r.row)].chunks;
    if (known) {
      const row_plan& p = rows[static_cast<size_t>(r.row)];
      const long k0 = static_cast<long>(r.index) * p.planes;
      if (r.niter == p.niter && r.n == p.n && r.k0 == k0 && r.k1 == std::min<long>(p.n, k0 + p.planes)) {
        const chunk_record* first = survey_tool::find_chunk(journal, r.row, r.index);
        if (first->triangles == r.triangles && ruvidez::exact_sum_equal(first->area, r.area)) continue;
      }
    }
    *error = "journal '" + journal.path + "': a record of row " + std::to_string(r.row) + ", chunk " +
             std::to_string(r.index) + " does not fit the plan or contradicts another";
    return false;
  }
  return true;
}

struct row_result {
  ruvidez::exact_float_sum area;
  long long triangles = 0;
  double wall = 0.0;
  double cpu = 0.0;
};

// A grid's bar hears the chunk pass's progress (cells done of the chunk's), while it lives.
struct row_progress {
  tool_progress::progress_bar bar;
  long long before = 0;  // cells of the grid done before the running chunk
  mt_progress_observer previous;

  row_progress(const std::string& label, long long total, long long already_done) {
    tool_progress::progress_start(&bar, label, total, already_done);
    mt_progress_observer mine;
    mine.report = [](void* self, long done, long) {
      auto* r = static_cast<row_progress*>(self);
      tool_progress::progress_update(&r->bar, r->before + done);
    };
    mine.context = this;
    previous = mt_set_progress_observer(mine);
  }
  ~row_progress() {
    mt_set_progress_observer(previous);
    tool_progress::progress_finish(&bar);
  }
  row_progress(const row_progress&) = delete;
  row_progress& operator=(const row_progress&) = delete;
};

// The rows of one grid: the plan's rows of that N, which share its chunks.
struct grid_rows {
  int n = 0;
  int planes = 0;  // per chunk
  int chunks = 0;
  std::vector<int> rows;  // in the plan's order
};

std::vector<grid_rows> grids_of(const std::vector<row_plan>& rows) {
  std::vector<grid_rows> grids;
  for (size_t r = 0; r < rows.size(); ++r) {
    auto at = std::find_if(grids.begin(), grids.end(), [&](const grid_rows& g) { return g.n == rows[r].n; });
    if (at == grids.end()) {
      grids.push_back({rows[r].n, rows[r].planes, rows[r].chunks, {}});
      at = grids.end() - 1;
    }
    at->rows.push_back(static_cast<int>(r));
  }
  std::sort(grids.begin(), grids.end(), [](const grid_rows& a, const grid_rows& b) { return a.n < b.n; });
  return grids;
}

// How many iteration counts one pass over a chunk of the grid N reads at
// once: each holds its own values and mirror verdicts of the sample planes,
// about 35 bytes per point of a plane, and the passes stay within about
// 1.25 GB of them (two counts at once at 4096^3, eight at 2048^3, all of the
// experiment's four below), so the survey's memory stays O(N^2) and a
// 4096^3 grid within 2 GB. More counts take further passes over the chunk.
int counts_at_once(int n) {
  const double per_count = 36.0 * (n + 1.0) * (n + 1.0);
  return std::max(1, static_cast<int>(1.25e9 / per_count));
}

// Runs (or takes from the journal) every chunk of a grid for all its rows:
// each chunk is computed once for the rows the journal does not hold (in
// passes of at most counts_at_once counts), every sample's orbit read at
// each of their iteration counts, and a pass's wall and processor seconds
// are split evenly among its rows. False with the reason.
bool run_grid(const survey_options& o, const std::vector<row_plan>& rows, const grid_rows& g,
              survey_tool::survey_journal* journal, std::vector<row_result>* results, std::string* error) {
  marchingtet_pars pars = o.pars;
  pars.nx = pars.ny = pars.nz = g.n;
  const mt_kernel_set& kernels = o.fast_power ? mt_fastpower_kernels() : mt_standard_kernels();
  const long long plane_cells = static_cast<long long>(g.n) * g.n;
  auto recorded = [&](int row, int c) {
    return journal != nullptr ? survey_tool::find_chunk(*journal, row, c) : nullptr;
  };

  long long recorded_cells = 0;
  for (int c = 0; c < g.chunks; ++c) {
    const bool all = std::all_of(g.rows.begin(), g.rows.end(), [&](int row) { return recorded(row, c) != nullptr; });
    if (all) {
      recorded_cells += plane_cells * (std::min<long>(g.n, (c + 1L) * g.planes) - c * static_cast<long>(g.planes));
    }
  }
  std::string counts;
  for (int row : g.rows) counts += (counts.empty() ? "" : ",") + std::to_string(rows[static_cast<size_t>(row)].niter);
  row_progress progress("N " + std::to_string(g.n) + ", niter " + counts, plane_cells * g.n, recorded_cells);
  long long done = recorded_cells;
  for (int c = 0; c < g.chunks; ++c) {
    const long k0 = static_cast<long>(c) * g.planes;
    const long k1 = std::min<long>(g.n, k0 + g.planes);
    // The rows this chunk is computed for, by increasing iteration count.
    std::vector<int> missing;
    for (int row : g.rows) {
      if (recorded(row, c) == nullptr) missing.push_back(row);
    }
    std::sort(missing.begin(), missing.end(),
              [&](int a, int b) { return rows[static_cast<size_t>(a)].niter < rows[static_cast<size_t>(b)].niter; });
    std::vector<chunk_record> made;
    const size_t at_once = static_cast<size_t>(counts_at_once(g.n));
    for (size_t first = 0; first < missing.size(); first += at_once) {
      const std::vector<int> group(missing.begin() + static_cast<long>(first),
                                   missing.begin() + static_cast<long>(std::min(missing.size(), first + at_once)));
      std::vector<int> niters;
      for (int row : group) niters.push_back(rows[static_cast<size_t>(row)].niter);
      const double wall0 = seconds_of(CLOCK_MONOTONIC);
      const double cpu0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
      progress.before = done;
      std::vector<mt_chunk_result> chunk(group.size());
      if (mt_chunk_pass_niters(pars, kernels, niters.data(), static_cast<int>(niters.size()), k0, k1, chunk.data()) !=
          ruvidez::kelcu_success) {
        *error = "N " + std::to_string(g.n) + ", niter " + counts + ", planes " + std::to_string(k0) + ".." +
                 std::to_string(k1 - 1) + ": " + chunk[0].error;
        return false;
      }
      const double share = 1.0 / static_cast<double>(group.size());
      const double wall = (seconds_of(CLOCK_MONOTONIC) - wall0) * share;
      const double cpu = (seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * share;
      for (size_t t = 0; t < group.size(); ++t) {
        chunk_record r;
        r.row = group[t];
        r.index = c;
        r.niter = niters[t];
        r.n = g.n;
        r.k0 = k0;
        r.k1 = k1;
        r.triangles = chunk[t].triangles;
        r.area = chunk[t].area;
        r.wall_seconds = wall;
        r.cpu_seconds = cpu;
        if (journal != nullptr && !survey_tool::append_chunk(journal, r, error)) return false;
        made.push_back(r);
      }
    }
    if (!missing.empty()) done += plane_cells * (k1 - k0);
    for (int row : g.rows) {
      const chunk_record* from_journal = recorded(row, c);
      const chunk_record& r =
          from_journal != nullptr
              ? *from_journal
              : *std::find_if(made.begin(), made.end(), [&](const chunk_record& m) { return m.row == row; });
      row_result& result = (*results)[static_cast<size_t>(row)];
      ruvidez::exact_sum_merge(result.area, r.area);
      result.triangles += r.triangles;
      result.wall += r.wall_seconds;
      result.cpu += r.cpu_seconds;
    }
  }
  return true;
}

std::string csv_header() {
  return "niter,n,lower_x,lower_y,lower_z,upper_x,upper_y,upper_z,level,bailout,map,area,scaled_area,triangles,"
         "cells,wall_seconds,processor_seconds,threads,processes\n";
}

int host_threads() {
#if defined(RUVIDEZ_BACKEND_HOST)
  return cuda_standin::pool_size();
#else
  return 1;
#endif
}

int run(const survey_options& o) {
  tool_output::output_file csv;
  std::string error;
  if (!o.csv.empty()) {
    if (!tool_output::open_output(o.csv, &csv, &error)) return usage_error(error);
    if (csv.kind == tool_output::output_kind::standard_output) {
      tool_output::discard_output(&csv);
      return usage_error("--csv '" + tool_options::shown(o.csv) +
                         "' names standard output, where the table goes; give the CSV a file");
    }
  }
  auto give_up = [&](const std::string& message, int status) {
    if (!o.csv.empty()) tool_output::discard_output(&csv);
    return failure(message, status);
  };

  const std::vector<row_plan> rows = rows_of(o);
  survey_tool::survey_journal journal;
  if (!o.journal.empty()) {
    const survey_tool::journal_status opened =
        survey_tool::open_journal(o.journal, survey_tool::build_fingerprint(), plan_text(o), &journal, &error);
    if (opened != survey_tool::journal_status::ok) {
      return give_up(error, opened == survey_tool::journal_status::refused ? exit_usage : exit_failed);
    }
    if (!records_fit(journal, rows, &error)) return give_up(error, exit_usage);
  }
  survey_tool::survey_journal* journaling = o.journal.empty() ? nullptr : &journal;

  // A table that cannot be written (a full disk) ends the survey; its journal keeps what was done.
  auto table_written = [] { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; };
  const auto unwritten = [&] {
    return give_up(std::string("cannot write the table to standard output: ") + std::strerror(errno), exit_failed);
  };
  std::printf("# ruvidez_survey: niter,N,msec,area,area/h/h\n");
  if (!table_written()) return unwritten();
  std::string lines = csv_header();
  // The grids run one after another, each for all its rows at once; a row
  // is printed once it and every row before it are complete.
  std::vector<row_result> results(rows.size());
  std::vector<bool> complete(rows.size(), false);
  size_t printed = 0;
  for (const grid_rows& g : grids_of(rows)) {
    if (!run_grid(o, rows, g, journaling, &results, &error)) return give_up(error, exit_failed);
    for (int row : g.rows) complete[static_cast<size_t>(row)] = true;
    for (; printed < rows.size() && complete[printed]; ++printed) {
      const size_t r = printed;
      const row_plan& p = rows[r];
      const row_result& result = results[r];
      const double area = ruvidez::exact_sum_to_double(result.area);
      // The cell size as the main program forms it: the x extent over N, in single precision.
      const float h = (o.pars.uppercorner.x - o.pars.lowercorner.x) / static_cast<float>(p.n);
      const double scaled = (area / h) / h;
      std::printf("%d,%d,%1.6g,%1.6g,%1.6g\n", p.niter, p.n, 1000.0 * result.wall, area, scaled);
      if (r + 1 == rows.size() || rows[r + 1].niter != p.niter) std::printf("\n");
      if (!table_written()) return unwritten();

      const ruvidez::cuvec3f& a = o.pars.lowercorner;
      const ruvidez::cuvec3f& b = o.pars.uppercorner;
      char line[512];
      std::snprintf(line, sizeof line,
                    "%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%s,%.17g,%.17g,%lld,%lld,%.3f,%.3f,%d,1\n", p.niter,
                    p.n, a.x, a.y, a.z, b.x, b.y, b.z, o.pars.fpars.level, o.pars.fpars.bailout,
                    o.fast_power ? "fast" : "standard", area, scaled, result.triangles,
                    static_cast<long long>(p.n) * p.n * p.n, result.wall, result.cpu, host_threads());
      lines += line;
    }
  }
  survey_tool::close_journal(&journal);

  if (!o.csv.empty()) {
    const auto writer = [&lines](FILE* f) {
      return std::fputs(lines.c_str(), f) >= 0 ? ruvidez::kelcu_success : ruvidez::kelcu_failure;
    };
    if (!tool_output::write_output(&csv, writer, &error)) return failure(error);
  }
  return exit_done;
}

}  // namespace

namespace survey_tool {

int run_survey_program(int argc, const char* const* argv) {
  // The journal keeps its whole records; the CSV's temporary file is removed.
  const tool_frame::program<survey_options> survey = {"ruvidez_survey", "out of memory; no CSV written", parse_options,
                                                      usage_text, run};
  return tool_frame::run_program(survey, argc, argv);
}

}  // namespace survey_tool
