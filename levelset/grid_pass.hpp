// The grid pass: the exact area and triangle count of a whole grid at
// several iteration counts, as a sequence of chunk passes
// (chunk_pass.hpp) in memory that does not grow with nz.
//
// How a grid is cut decides nothing but the time and the memory: every
// chunk's sum is exact, so the grid's total is the same bits for any chunk
// size and any grouping of the counts, and equals the sum of the same
// chunks computed one by one, in any order or by any number of processes.
#pragma once

#include "levelset/chunk_pass.hpp"

namespace ruvidez {
namespace fractallevelset {

// Planes per chunk when the caller does not choose: about 2^25 cells a
// chunk, at least 16 planes, at most the grid's nz.
long mt_chunk_default_planes(long nx, long ny, long nz);

// How many iteration counts one chunk pass over planes of nx x ny cells
// reads at once: 1.25 GB over 36 bytes per count and point of a plane (two
// counts at once at 4096^3, eight at 2048^3), at least 1. On the host engine
// each count holds its own values of the sample planes (7 floats, 28 bytes,
// per point of a plane), and the counts share their sign words (28 bytes per
// 16 counts) and mirror verdicts (7 bytes), so a pass holds somewhat more
// than the 1.25 GB reckoned: about 1.5 GB at 4096^3.
int mt_chunk_counts_at_once(long nx, long ny);

// A grid's area in cell faces, as the Hausdorff table scales it: the cell
// size h is the x extent over nx in single precision, and the area (here
// the double of an exact sum) is divided by it twice.
inline double mt_scaled_area(const marchingtet_pars& pars, double area) {
  const float h = (pars.uppercorner.x - pars.lowercorner.x) / static_cast<float>(pars.nx);
  return (area / h) / h;
}

// Counts a chunk pass of the grid pass reads at most, whatever the memory.
constexpr int mt_grid_counts_a_pass = 16;

// The grid of pars at the iteration counts niters[0 ... count - 1],
// increasing (pars.fpars.niter is not used): out[t] is the grid's exact
// area, triangle count and cut-cell count at niters[t], the merge of its chunks of `planes`
// planes (0: mt_chunk_default_planes), each chunk computed for
// mt_chunk_counts_at_once counts at a time (at most mt_grid_counts_a_pass).
// kelcu_success, or kelcu_failure with every out[t].error set to the reason
// (for a chunk that failed, its planes and the chunk pass's reason), or
// mt_cancelled with every out[t] cleared when the progress observer asked
// to stop.
int mt_grid_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                        long planes, mt_chunk_result* out);

// The same in double precision (the double chunk pass, chunk_pass.hpp).
int mt_grid_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                        long planes, mt_chunk_result_double* out);

}  // namespace fractallevelset
}  // namespace ruvidez
