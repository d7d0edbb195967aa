// ruvidez_survey: the level set's area on a plan of grids and iteration
// counts, for grids of any size, resumable, and the same bits for any
// thread count and chunk size.
//
// Every row (niter, N) is cut into chunks of whole planes of cells
// (survey_options.hpp); each chunk's triangle areas are summed exactly by
// the chunk pass (levelset/chunk_pass.hpp), and the row's area is
// the exact sum of its chunks rounded once to a double. The rows of one grid
// share their chunks' work: a chunk is computed once for all of them, each
// sample's orbit followed to the largest iteration count and read at every
// smaller one on its way (mt_chunk_pass_niters), with each row's results
// those of a pass of its own. With --journal every finished chunk of every
// row is recorded durably (survey_journal.hpp) and a later run of the same
// plan skips it.
//
// Standard output: a first line, then the rows "niter,N,msec,area,area/h/h"
// as build/bin/ruvidez prints them, an empty line after each iteration
// count; a row appears once it and the rows before it are complete. msec is
// the wall-clock time of the row's chunks, including those a journal
// recorded in earlier runs; a chunk computed for several rows at once counts
// an equal share of its time in each, so the column adds up to the survey's
// time. Errors go to standard error, one line.
// Exit status 2: bad options, an unwritable --csv path, outputs that are one
// file, a journal that is not this plan's and build's (or is read-only with
// work left), a grid larger than the memory (all detected before any work);
// 1: a chunk, the journal, the table or the CSV could not be computed or
// written (a closed pipe included), or memory ran out. The run itself is survey_program.cpp.
//
// Started by mpirun (or srun), every rank runs the survey's chunks and rank 0
// alone writes (survey_ranks.hpp); the output is the same bits.
#include <signal.h>

#include "tools/survey/survey_program.hpp"

int main(int argc, char** argv) {
  // A file-size limit and a reader that goes away (| head) show up as failed
  // writes: one line, exit 1 and no CSV's temporary file left, instead of a
  // silent death.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  return survey_tool::run_survey_program(argc, argv);
}
