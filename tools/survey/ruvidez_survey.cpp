// ruvidez_survey: the level set's area on a plan of grids and iteration
// counts, for grids of any size, resumable, and the same bits for any
// thread count and chunk size.
//
// Every row (niter, N) is cut into chunks of whole planes of cells
// (survey_options.hpp); each chunk's triangle areas are summed exactly by
// the chunk pass (levelset/kelcufracls_chunkpass.hpp), and the row's area is
// the exact sum of its chunks rounded once to a double. With --journal every
// finished chunk is recorded durably (survey_journal.hpp) and a later run of
// the same plan skips it.
//
// Standard output: a first line, then the rows "niter,N,msec,area,area/h/h"
// as build/bin/ruvidez prints them, an empty line after each iteration
// count. msec is the wall-clock time of the row's chunks, including those a
// journal recorded in earlier runs. Errors go to standard error, one line.
// Exit status 2: bad options, an unwritable --csv path, a journal that is
// not this plan's and build's (detected before any work); 1: a chunk, the
// journal, the table or the CSV could not be computed or written, or memory
// ran out. The run itself is survey_program.cpp.
//
// Started by mpirun (or srun), every rank runs the survey's chunks and rank 0
// alone writes (survey_ranks.hpp); the output is the same bits.
#include "tools/survey/survey_program.hpp"

int main(int argc, char** argv) { return survey_tool::run_survey_program(argc, argv); }
