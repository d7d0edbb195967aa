// The rows of a survey's plan: how each is cut into chunks, one chunk's
// computation, and the finished rows (the table's lines and the CSV's).
//
// Row r of the plan is (niter, N); its chunk c is the planes
// c*planes <= k < min(N, (c+1)*planes). A chunk is computed by the chunk
// pass with nothing but the options, the row and its index, so any process
// can compute any chunk; a row is the exact sum of its chunks' records,
// whichever process computed them and in whatever order (survey_journal.hpp
// for the record).
#pragma once

#include <string>
#include <vector>

#include "math/exact_sum.hpp"
#include "tools/survey/survey_journal.hpp"
#include "tools/survey/survey_options.hpp"

namespace survey_tool {

struct row_plan {
  int niter;
  int n;
  int planes;  // per chunk
  int chunks;
  bool in_double;  // the options' precision: its chunks' areas are double sums
};

std::vector<row_plan> rows_of(const survey_options& options);

// The plan as the journal names it: everything that decides a chunk's bits
// and the chunks' boundaries; floats by their bits.
std::string plan_text(const survey_options& options);

// Every record must be a chunk of the plan, and two records of one chunk must
// agree. False with a one-line reason.
bool records_fit(const survey_journal& journal, const std::vector<row_plan>& rows, std::string* error);

// The record of chunk (row, index) as far as the plan decides it: row,
// index, niter, n, k0, k1 (the results are left at zero).
chunk_record chunk_of(const std::vector<row_plan>& rows, int row, int index);

// "niter K, N n, planes a..b": how messages name a chunk.
std::string chunk_name(const chunk_record& chunk);

struct survey_table;

// A unit of work: chunk `index` of one grid for some of the rows of that
// grid (rows[0 ... count - 1], by increasing iteration count), computed in
// one pass that reads every sample's orbit at each of their counts, so that
// the rows of a grid share its chunks' work. Any process can compute any unit.
constexpr int max_unit_rows = 16;
struct chunk_unit {
  int index = 0;
  int count = 0;
  int rows[max_unit_rows] = {};
};

// How many iteration counts one pass over a chunk of the grid N reads at
// once: the chunk pass's memory rule (mt_chunk_counts_at_once: two counts at
// once at 4096^3, eight at 2048^3), at most a unit's rows, so the survey's
// memory stays O(N^2) and a 4096^3 grid within 2 GB; fewer when a pass with
// that many would hold more than `limit` bytes (0: no limit;
// survey_memory.hpp), and at least one. More counts take further units of
// the same chunk.
int counts_at_once(int n, double limit);

// The units that compute every chunk the table lacks: grid by grid (by
// increasing N), chunk by chunk, each chunk's missing rows cut into units of
// at most counts_at_once rows under the options' memory_limit.
std::vector<chunk_unit> units_to_do(const survey_table& table);

// "N n, niter a,b, planes k0..k1": how messages name a unit.
std::string unit_name(const std::vector<row_plan>& rows, const chunk_unit& unit);

// Computes the unit on this process: out[t] is the record of row
// unit.rows[t]'s chunk (as chunk_of makes it) with its triangles, cut
// cells and exact area, and the unit's wall and processor seconds split evenly among its
// rows. False with the chunk pass's one-line reason.
bool compute_unit(const survey_options& options, const std::vector<row_plan>& rows, const chunk_unit& unit,
                  chunk_record* out, std::string* error);

struct row_result {
  ruvidez::exact_float_sum area;
  ruvidez::exact_double_sum area_double;  // a survey in double precision
  long long triangles = 0;
  long long cut_cells = 0;
  double wall = 0.0;
  double cpu = 0.0;
};

void add_to_row(row_result* row, const chunk_record& chunk);

// The table's first line.
std::string table_heading();

// The row's table line "niter,N,msec,area,area/h/h" and, after the last row
// of an iteration count, the empty line.
std::string table_line(const survey_options& options, const std::vector<row_plan>& rows, size_t row,
                       const row_result& result);

std::string csv_header();

// The row's CSV line; threads and processes as the run used them.
std::string csv_line(const survey_options& options, const row_plan& plan, const row_result& result, int threads,
                     int processes);

// What a run has done: every chunk finished (in this run or recorded in the
// journal), and the rows printed so far. Rows are printed in the plan's
// order, each as soon as all of its chunks are in and every earlier row is
// printed, so the table never shows a row that is missing a chunk.
struct survey_table {
  const survey_options* options = nullptr;
  std::vector<row_plan> rows;
  survey_journal* journal = nullptr;            // null: no --journal
  std::vector<std::vector<chunk_record>> done;  // [row][index], valid where have is set
  std::vector<std::vector<bool>> have;
  size_t printed = 0;     // rows printed
  std::string csv_lines;  // header and the printed rows
  int threads = 1;        // of every process together
  int processes = 1;
};

// The table of options's plan, holding the journal's records.
void start_table(const survey_options& options, survey_journal* journal, survey_table* table);

bool chunk_finished(const survey_table& table, int row, int index);

// Cells of the row whose chunks are finished.
long long cells_finished(const survey_table& table, int row);

// A chunk just computed: into the journal (durably) and the table. False
// with a one-line reason when the journal cannot take it.
bool finish_chunk(survey_table* table, const chunk_record& chunk, std::string* error);

// Prints every row that is now complete (and all before it printed) to
// standard output and flushes it. False with a one-line reason when the
// table cannot be written.
bool print_finished_rows(survey_table* table, std::string* error);

}  // namespace survey_tool
