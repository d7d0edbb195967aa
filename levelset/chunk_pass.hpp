// The chunk pass: the exact area, the triangle count and the cut-cell count
// of a slab of cells, for grids of any size and sums that do not depend on
// how the work is cut.
//
// A chunk is the cells of the planes k0 <= k < k1 (fixed z index k) of a
// grid, nx*ny*(k1 - k0) cells with 64-bit indices I = i + nx*(j + ny*k).
// Its area is the exact sum (math/exact_sum.hpp) of the float area of
// every triangle of its cells, each computed as the area pass computes it
// (mtcube::for_each_triangle, triangle::area; mt_add_cell_areas below); its
// count is the number of those triangles, and its cut cells are the cells
// with at least one triangle (the boxes of a box count of the surface: the
// ratio of two grids' cut cells estimates its dimension as their areas'
// ratio does). Because the sum is exact and the counts are integers, the
// chunks of a grid can be computed in any order, by any number of threads,
// processes or devices, and merged: the total is the same bits as one pass
// over the whole grid.
//
// How it runs (the kernel sets' dispatch, kernel_set.hpp): the
// host engine walks the chunk's planes with all the stand-in's workers, each
// keeping its own exact sum, in memory of a few planes - O(nx*ny), whatever
// nz is. Otherwise (the cuda backend, or the host engine switched off) a
// kernel walks the chunk's cell range, each GPU thread keeping its own exact
// sum and counts in its slot; the host merges the slots. The slots are at
// most mt_chunk_max_blocks x 256, whatever the chunk's size, and a chunk runs
// as launches of at most mt_cells_per_launch cells, each thread carrying its
// slot from one to the next, as the other passes do (a display's watchdog).
//
// Several iteration counts: the chunk can be computed for a list of counts
// at once, with results for each that are those of a pass of its own. The
// host engine follows each sample's orbit once, to the largest count, and
// reads it at every count on its way; the kernels run once per count.
//
// Double precision: the same pass over the double field (mtcube_of<double>:
// double corners and samples, cut points and triangle areas in double, each
// area added to an exact sum over the double range, math/exact_sum_double.hpp),
// with the triangles and cut cells counted as for float. It is this pass
// with the double scalar, not a second one: the same dispatch, the host
// engine's plane walk over double sample planes where the instruction set
// has double lanes (a walk per iteration count, nothing mirrored), the
// kernels otherwise, with the same bits.
//
// Unlike the area and mesh passes, this pass prints nothing: a failure is
// its status and a one-line reason in the result, kept in the record itself
// so that a pass short of memory can still say why.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/kernel_set.hpp"
#include "math/exact_sum.hpp"
#include "math/exact_sum_double.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// The exact sum of the cell's scalar: float areas into exact_float_sum,
// double ones into exact_double_sum.
RUVIDEZ_HD inline void mt_exact_add(exact_float_sum& s, float f) { exact_sum_add(s, f); }
RUVIDEZ_HD inline void mt_exact_add(exact_double_sum& s, double f) { exact_double_sum_add(s, f); }
inline void mt_exact_merge(exact_float_sum& into, const exact_float_sum& from) { exact_sum_merge(into, from); }
inline void mt_exact_merge(exact_double_sum& into, const exact_double_sum& from) { exact_double_sum_merge(into, from); }

// Adds the cell's triangles to a chunk's sum and counts: the area of each
// (in the cell's scalar), in the order mtcube makes them (the order does not
// matter to an exact sum), their number, and one cut cell if there was any.
template <class Cube, class Sum>
RUVIDEZ_HD inline void mt_add_cell_areas(const Cube& cube, Sum& area, mt_chunk_counts& counts) {
  using triangle_type = typename Cube::triangle;
  const long long before = counts.triangles;
  cube.for_each_triangle([&](const triangle_type& t1, const triangle_type& t2, int n) {
    mt_exact_add(area, t1.area());
    if (n == 2) mt_exact_add(area, t2.area());
    counts.triangles += n;
  });
  if (counts.triangles != before) ++counts.cut_cells;
}

constexpr int mt_chunk_max_blocks = 1024;

// Range kernels over `cells`, any launch shape: slot t gets thread t's exact
// area, triangle count and cut-cell count of its cells there, added to what
// it held.
RUVIDEZ_KERNEL void marchingtets_gpu_chunkarea_range(marchingtet_pars pars, mt_cell_range cells, exact_float_sum* sums,
                                                     mt_chunk_counts* counts);
RUVIDEZ_KERNEL void marchingtets_gpu_chunkarea_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                               exact_float_sum* sums, mt_chunk_counts* counts);
// The double field's, with the standard and the fast power map.
RUVIDEZ_KERNEL void marchingtets_gpu_chunkarea_double_range(marchingtet_pars pars, mt_cell_range cells,
                                                            exact_double_sum* sums, mt_chunk_counts* counts);
RUVIDEZ_KERNEL void marchingtets_gpu_chunkarea_double_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                                      exact_double_sum* sums, mt_chunk_counts* counts);

template <class Sum>
struct mt_chunk_result_of {
  Sum area;                 // exact sum of the chunk's triangle areas
  long long triangles = 0;  // their number
  long long cut_cells = 0;  // the chunk's cells with at least one triangle
  char error[224] = {};     // why the pass failed (one line), or empty
};
using mt_chunk_result = mt_chunk_result_of<exact_float_sum>;
using mt_chunk_result_double = mt_chunk_result_of<exact_double_sum>;

// Sets out[0 ... count - 1].error to why (one line) and returns kelcu_failure.
int mt_chunk_fail(mt_chunk_result* out, int count, const char* why);
int mt_chunk_fail(mt_chunk_result_double* out, int count, const char* why);

// Runs the chunk k0 <= k < k1 of pars's grid with the kernel set's map.
// kelcu_success with *out filled, or kelcu_failure with out->error set: a
// chunk outside 0 <= k0 < k1 <= nz, counts below 1, nx*ny beyond a 32-bit
// int, no memory, a GPU that cannot run the kernels, or the kernel failed.
// The progress observer (progress.hpp) hears of the chunk's
// cells done of its cells: after each plane on the host engine, once at the
// end from the kernels; when it asks to stop, the pass returns mt_cancelled
// with every result cleared (its error says it was stopped).
int mt_chunk_pass(const marchingtet_pars& pars, const mt_kernel_set& kernels, long k0, long k1, mt_chunk_result* out);

// The same for the iteration counts niters[0 ... count - 1], increasing
// (pars.fpars.niter is not used): out[t] is the chunk at niters[t], as
// mt_chunk_pass gives it. On failure every out[t].error is set (counts not
// increasing, or count below 1, too). The progress observer hears of the
// chunk's cells done for all counts together.
int mt_chunk_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                         long k0, long k1, mt_chunk_result* out);

// The same pass over the double field: out[t].area sums the double areas.
int mt_chunk_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                         long k0, long k1, mt_chunk_result_double* out);

}  // namespace fractallevelset
}  // namespace ruvidez
