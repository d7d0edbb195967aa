// ruvidez_survey's run, from the options to the exit status (survey_program.hpp).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "levelset/progress.hpp"
#include "tools/common/option_table.hpp"
#include "tools/common/output_file.hpp"
#include "tools/common/process_ranks.hpp"
#include "tools/common/program_frame.hpp"
#include "tools/common/progress_bar.hpp"
#include "tools/common/rank_collectives.hpp"
#include "tools/survey/survey_journal.hpp"
#include "tools/survey/survey_memory.hpp"
#include "tools/survey/survey_options.hpp"
#include "tools/survey/survey_program.hpp"
#include "tools/survey/survey_ranks.hpp"
#include "tools/survey/survey_rows.hpp"
#include "util/defs.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using survey_tool::chunk_record;
using survey_tool::survey_options;

using tool_frame::exit_done;
using tool_frame::exit_failed;
using tool_frame::exit_usage;

constexpr const char* tool = "ruvidez_survey";

int usage_error(const std::string& message) { return tool_frame::usage_error(tool, message); }

int failure(const std::string& message, int status = exit_failed) { return tool_frame::failure(tool, message, status); }

// A grid's bar hears the chunk pass's progress (cells done of the chunk's), while it lives.
struct grid_progress {
  tool_progress::progress_bar bar;
  long long before = 0;  // cells of the grid done before the running unit
  mt_progress_observer previous;

  grid_progress(const std::string& label, long long total, long long already_done) {
    tool_progress::progress_start(&bar, label, total, already_done);
    mt_progress_observer mine;
    mine.report = [](void* self, long done, long) {
      auto* r = static_cast<grid_progress*>(self);
      tool_progress::progress_update(&r->bar, r->before + done);
      return true;
    };
    mine.context = this;
    previous = mt_set_progress_observer(mine);
  }
  ~grid_progress() {
    mt_set_progress_observer(previous);
    tool_progress::progress_finish(&bar);
  }
  grid_progress(const grid_progress&) = delete;
  grid_progress& operator=(const grid_progress&) = delete;
};

// A single process: every unit the table lacks, grid by grid, printing the
// rows as they are complete. A grid's bar counts a chunk's cells once all of
// its rows have it.
bool compute_rows(survey_tool::survey_table* table, std::string* error) {
  const std::vector<survey_tool::chunk_unit> units = survey_tool::units_to_do(*table);
  std::unique_ptr<grid_progress> progress;
  int grid_n = 0;
  long long done = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    const survey_tool::chunk_unit& unit = units[u];
    const survey_tool::row_plan& p = table->rows[static_cast<size_t>(unit.rows[0])];
    const long long plane_cells = static_cast<long long>(p.n) * p.n;
    if (p.n != grid_n) {
      progress.reset();
      grid_n = p.n;
      std::string counts;
      done = 0;
      for (size_t r = 0; r < table->rows.size(); ++r) {
        if (table->rows[r].n != p.n) continue;
        counts += (counts.empty() ? "" : ",") + std::to_string(table->rows[r].niter);
      }
      for (int c = 0; c < p.chunks; ++c) {
        bool all = true;
        for (size_t r = 0; r < table->rows.size(); ++r) {
          if (table->rows[r].n == p.n && !survey_tool::chunk_finished(*table, static_cast<int>(r), c)) all = false;
        }
        if (all) done += plane_cells * (std::min<long>(p.n, (c + 1L) * p.planes) - c * static_cast<long>(p.planes));
      }
      progress.reset(new grid_progress("N " + std::to_string(p.n) + ", niter " + counts, plane_cells * p.n, done));
    }
    progress->before = done;
    survey_tool::chunk_record made[survey_tool::max_unit_rows];
    if (!survey_tool::compute_unit(*table->options, table->rows, unit, made, error)) return false;
    for (int t = 0; t < unit.count; ++t) {
      if (!survey_tool::finish_chunk(table, made[t], error)) return false;
    }
    const bool chunk_ends = u + 1 == units.size() || units[u + 1].index != unit.index ||
                            table->rows[static_cast<size_t>(units[u + 1].rows[0])].n != p.n;
    if (chunk_ends) done += plane_cells * (made[0].k1 - made[0].k0);
    if (!survey_tool::print_finished_rows(table, error)) return false;
  }
  return survey_tool::print_finished_rows(table, error);
}

// Where the survey writes besides standard output.
struct survey_outputs {
  tool_output::output_file csv;
  survey_tool::survey_journal journal;
};

void discard(const survey_options& o, survey_outputs* out) {
  if (!o.csv.empty()) tool_output::discard_output(&out->csv);
  survey_tool::close_journal(&out->journal);
}

// Opens the CSV's output and the journal, before any work: exit_done, or the
// status after the one line. The journal is opened for this build's
// fingerprint and the plan's text (build_fingerprint and plan_text, which the
// caller has already formed when it needs them, or forms for the journal).
int open_outputs(const survey_options& o, const std::string& fingerprint, const std::string& plan,
                 survey_outputs* out) {
  std::string error;
  std::vector<tool_output::named_output> named;
  if (!o.journal.empty()) named.push_back({"--journal", o.journal});
  if (!o.csv.empty()) named.push_back({"--csv", o.csv});
  if (!tool_output::outputs_apart(named, "the table", &error)) return usage_error(error);
  if (!o.csv.empty()) {
    if (!tool_output::open_output(o.csv, &out->csv, &error)) return usage_error(error);
    if (out->csv.kind == tool_output::output_kind::standard_output) {
      tool_output::discard_output(&out->csv);
      return usage_error("--csv '" + tool_options::shown(o.csv) +
                         "' names standard output, where the table goes; give the CSV a file");
    }
  }
  if (!o.journal.empty()) {
    const survey_tool::journal_status opened =
        survey_tool::open_journal(o.journal, fingerprint, plan, &out->journal, &error);
    const bool fits = opened == survey_tool::journal_status::ok &&
                      survey_tool::records_fit(out->journal, survey_tool::rows_of(o), &error);
    if (!fits) {
      discard(o, out);
      return failure(error, opened == survey_tool::journal_status::failed ? exit_failed : exit_usage);
    }
    if (out->journal.read_only) {
      survey_tool::survey_table table;
      survey_tool::start_table(o, &out->journal, &table);
      const size_t left = survey_tool::units_to_do(table).size();
      if (left > 0) {
        discard(o, out);
        return failure("journal '" + tool_options::shown(o.journal) + "': cannot be written (" +
                           out->journal.why_read_only + "), and work is left to record (" + std::to_string(left) +
                           (left == 1 ? " unit" : " units") + "); give a writable file",
                       exit_usage);
      }
    }
  }
  return exit_done;
}

// The table (and the CSV) on a single process, or on rank 0 of a job.
int run(const survey_options& o, const tool_ranks::rank_layout& ranks, int threads, survey_outputs* out) {
  survey_tool::survey_table table;
  survey_tool::start_table(o, o.journal.empty() ? nullptr : &out->journal, &table);
  table.threads = threads;
  table.processes = ranks.size;
  std::string error;
  std::fputs(survey_tool::table_heading().c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    error = std::string("cannot write the table to standard output: ") + std::strerror(errno);
  } else if (ranks.mpi ? survey_tool::coordinate_ranks(ranks, &table, &error) : compute_rows(&table, &error)) {
    survey_tool::close_journal(&out->journal);
    if (o.csv.empty()) return exit_done;
    const auto writer = [&table](FILE* f) {
      return std::fputs(table.csv_lines.c_str(), f) >= 0 ? ruvidez::kelcu_success : ruvidez::kelcu_failure;
    };
    if (tool_output::write_output(&out->csv, writer, &error)) return exit_done;
    return failure(error);
  }
  discard(o, out);
  return failure(error);
}

// A rank of a job: the census, rank 0's set-up, then rank 0's table and the others' chunks.
int run_rank(const survey_options& o, const tool_ranks::rank_layout& ranks) {
  int threads = tool_ranks::settle_host_threads(ranks);
  std::string error;
  // Hashing the program's file reads all of it: once, for the census and the journal.
  const std::string fingerprint = survey_tool::build_fingerprint();
  const std::string plan = survey_tool::plan_text(o);
  const bool one_build = survey_tool::take_census(ranks, fingerprint, plan, &threads, &error);
  if (ranks.rank != 0) {
    if (tool_ranks::share_status(ranks, exit_done) == exit_done) survey_tool::serve_chunks(ranks, o);
    return exit_done;
  }
  survey_outputs out;
  survey_options within = o;
  within.memory_limit = survey_tool::memory_limit_for(o, ranks.local_size);
  int ready = one_build ? exit_done : failure(error, exit_usage);
  if (ready == exit_done && !survey_tool::plan_fits_memory(o, within.memory_limit, &error)) ready = usage_error(error);
  if (ready == exit_done) ready = open_outputs(within, fingerprint, plan, &out);
  if (tool_ranks::share_status(ranks, ready) != exit_done) return ready;
  return run(within, ranks, threads, &out);
}

// The processes of this run: one, or the ranks of the job (run_survey_program).
tool_ranks::rank_layout the_ranks;

int run_options(const survey_options& o) {
  if (the_ranks.mpi) return run_rank(o, the_ranks);
  survey_options within = o;
  within.memory_limit = survey_tool::memory_limit_for(o, 1);
  std::string error;
  if (!survey_tool::plan_fits_memory(o, within.memory_limit, &error)) return usage_error(error);
  survey_outputs out;
  const bool journal = !o.journal.empty();
  const int status = open_outputs(within, journal ? survey_tool::build_fingerprint() : std::string(),
                                  journal ? survey_tool::plan_text(o) : std::string(), &out);
  return status == exit_done ? run(within, the_ranks, tool_ranks::settle_host_threads(the_ranks), &out) : status;
}

}  // namespace

namespace survey_tool {

int run_survey_program(int argc, const char* const* argv) {
  // The journal keeps its whole records; the CSV's temporary file is removed.
  const tool_frame::program<survey_options> survey = {
      tool, "out of memory; no CSV written", parse_options, usage_text, run_options, true, nullptr};
  return tool_ranks::run_on_ranks(survey, &the_ranks, argc, argv);
}

}  // namespace survey_tool
