// ruvidez_survey across the ranks of an MPI job (mpirun -np R ruvidez_survey ...).
//
// Rank 0 alone writes standard output, the CSV and the journal; it hands out
// the units of work its table lacks (a chunk of a grid for the rows that
// lack it, survey_rows.hpp), one at a time and grid by grid, to whichever
// rank asks next - itself included: a thread of rank 0 computes units like
// any other rank while its main thread answers the others - so ranks of
// unequal speed all finish together. A rank sends back each row's exact sum
// of the chunk (its 48 bytes, math/exact_sum.hpp),
// triangle count and times; rank 0 records it in the journal and prints
// every row that is complete. As the sum is exact, the table is the same
// bits for any number of ranks and any order of hand-out, and a journal
// written by a run of R ranks resumes under any other R, or a single process.
//
// Faults:
//   - a rank whose chunk fails (no memory, a failed pass) sends its one-line
//     reason; rank 0 hands out nothing more, records what the other ranks
//     still bring back, prints "rank R: <chunk>: <reason>" and exits 1. The
//     row of that chunk, and every row after it, are not printed;
//   - a rank that dies, or mpirun killed: the launcher ends the job. The
//     journal holds whole records only (a torn last one is recomputed), so
//     the next run resumes as after any crash.
// The ranks must run one build with one plan: rank 0 compares every rank's
// build fingerprint and plan before any work and refuses a job that mixes
// builds or plans (exit status 2). Messages
// are raw bytes of fixed-size records, for ranks of one architecture.
#pragma once

#include <string>

#include "tools/common/process_ranks.hpp"
#include "tools/survey/survey_options.hpp"
#include "tools/survey/survey_rows.hpp"

namespace survey_tool {

// Every rank calls it once before any work, with its own build fingerprint,
// plan (plan_text) and thread count: rank 0 gets the sum of the threads in
// *threads and true, or false with a one-line reason when a rank runs
// another build or was given another plan.
bool take_census(const tool_ranks::rank_layout& layout, const std::string& build, const std::string& plan, int* threads,
                 std::string* error);

// Rank 0: computes and prints the rest of the table with every rank. False
// with one line (naming the rank and the chunk when a chunk failed).
bool coordinate_ranks(const tool_ranks::rank_layout& layout, survey_table* table, std::string* error);

// Every other rank: computes the chunks rank 0 hands out until it says stop.
void serve_chunks(const tool_ranks::rank_layout& layout, const survey_options& options);

}  // namespace survey_tool
