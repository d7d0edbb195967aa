// The mesher's kernel sets and the one place that chooses how they run.
//
// A kernel set holds the area, count and fill kernels of one power map
// together with their host-engine implementation. There are two: the
// standard map's and the fast power map's. The passes (area and mesh) call
// the dispatch below, never a launch of their own, so the choice is made
// here and nowhere else:
//   - on the cuda backend the set has no engine and every kernel is launched;
//   - on the host backend the host engine (levelset/detail/host_engine)
//     computes the kernel's outputs for the same launch frame, bit for bit
//     what its GPU threads would write, unless accelerated kernels are off
//     (RUVIDEZ_HOST_ENGINE=off or 0 in the environment, or
//     set_accelerated_kernels(false); a value other than on, off, 1 or 0 is
//     named on standard error and leaves the engine on); the kernel is also launched when the
//     engine declines a grid it cannot take (no memory for its planes, a
//     grid beyond its 32-bit limits).
// The runtime below never knows which: it only ever sees ordinary launches.
//
// Launched kernels run a pass as several launches over consecutive ranges of
// cells (the range kernels), each waited for before the next: a display's
// watchdog kills a kernel that runs for more than about 2 s, and one launch
// over a large grid runs for many seconds. Every thread adds its cells in
// increasing order into its own slot in every launch, so the slots are bit
// for bit those of one launch over the whole grid (levelset/detail/threadwalk.hpp).
// How many cells a launch covers depends only on the grid record
// (mt_cells_per_launch), never on timing, and a launch starts only the
// threads its cells need (at most the frame's). The host engine computes a whole
// pass at once: it runs on the CPU, where no watchdog is. The area, count and
// fill kernels' launches each tell the progress observer
// (progress.hpp) how far their sweep has come, and make no
// further launch once it asks to stop.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/power_map.hpp"
#include "math/exact_sum.hpp"
#include "math/exact_sum_double.hpp"
#include "util/gpu_runtime.hpp"

namespace ruvidez {
namespace fractallevelset {

// The range kernels of a pass (marchingtets_gpu_areacount_range and its kin).
using mt_area_kernel = void (*)(marchingtet_pars, mt_cell_range, float*);
using mt_count_kernel = void (*)(marchingtet_pars, mt_cell_range, int*);
using mt_fill_kernel = void (*)(marchingtet_pars, mt_cell_range, int*, long*, float*);
// The chunk pass's counts of a slab of cells (chunk_pass.hpp):
// its triangles, and its cut cells, those with at least one triangle.
struct mt_chunk_counts {
  long long triangles = 0;
  long long cut_cells = 0;
};

// The chunk pass's range kernel (chunk_pass.hpp).
using mt_chunk_kernel = void (*)(marchingtet_pars, mt_cell_range, exact_float_sum*, mt_chunk_counts*);
// The same over the double field, with exact sums of double areas.
using mt_chunk_double_kernel = void (*)(marchingtet_pars, mt_cell_range, exact_double_sum*, mt_chunk_counts*);

// What an engine's count keeps for the fill of the same mesh pass (the host
// engine: the values of the cells the surface cuts), so that the fill need
// not evaluate the level-set function again. The mesh pass owns it from its
// count to its end; whatever it still holds is released with it. Launched
// kernels keep nothing: on the cuda backend the fill kernel evaluates again.
struct mt_count_memory {
  void* kept = nullptr;
  void (*release)(void* kept) = nullptr;

  mt_count_memory() = default;
  mt_count_memory(const mt_count_memory&) = delete;
  mt_count_memory& operator=(const mt_count_memory&) = delete;
  ~mt_count_memory() {
    if (release != nullptr) release(kept);
  }
};

// An implementation of the three kernels' outputs for a launch whose grid
// stride (blocks x threads) is `stride`. Each returns false to decline. The
// count may leave what the fill needs in memory (when it is not null), and
// the fill uses it where it belongs to the same map, stride and record.
struct mt_engine {
  bool (*area)(mt_power_map map, long stride, const marchingtet_pars& pars, float* partialareas);
  bool (*count)(mt_power_map map, long stride, const marchingtet_pars& pars, int* counts, mt_count_memory* memory);
  bool (*fill)(mt_power_map map, long stride, const marchingtet_pars& pars, const long* offsets, float* triangles,
               mt_count_memory* memory);
  // The chunk pass's results for the planes k0 <= k < k1, without slots,
  // for the increasing iteration counts niters[0 ... count - 1] at once.
  bool (*chunk)(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
                exact_float_sum* areas, mt_chunk_counts* counts);
  // The same over the double field; null where the engine has none (then
  // the double chunk kernel runs).
  bool (*chunk_double)(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
                       exact_double_sum* areas, mt_chunk_counts* counts);
  // The count and fill kernels' outputs for the threads t0 <= t < t1 of the
  // launch only (mesh_part.hpp), in slots t - t0.
  bool (*part_count)(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, int* counts);
  bool (*part_fill)(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, const long* offsets,
                    float* triangles);
};

struct mt_kernel_set {
  mt_power_map map;
  mt_area_kernel area;
  mt_count_kernel count;
  mt_fill_kernel fill;
  mt_chunk_kernel chunk;
  mt_chunk_double_kernel chunk_double;
  const mt_engine* engine;  // the host engine; null on the cuda backend
};

const mt_kernel_set& mt_standard_kernels();
const mt_kernel_set& mt_fastpower_kernels();

// Run one kernel of the set over the launch frame and wait for it: the
// result is cudaSuccess, or the error of the first launch (or slot clearing)
// that failed, after which no further launch is made; nothing is left
// pending (launch_checked). The area and count slots are cleared before the
// first launch, so no slot is ever left as the allocation gave it. The fill
// uses offsets as its threads' write cursors and counts (shape.total + 1
// slots: the count's, then one for the fill's own use) as the number of
// triangles each thread may still write: afterwards their contents are not
// specified. Launched kernels write no thread's triangles past its count;
// *matched is false when some thread's triangles did not match its count
// (the triangles are then incomplete), true otherwise.
cudaError_t mt_run_area(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        float* partialareas);
// The mesh pass passes one mt_count_memory to its count and its fill.
cudaError_t mt_run_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                         int* counts, mt_count_memory* memory = nullptr);
cudaError_t mt_run_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        int* counts, long* offsets, float* triangles, bool* matched, mt_count_memory* memory = nullptr);

// The chunk pass's choice: true when the set's engine (if enabled) computed
// the chunk for every count of niters (increasing) into areas[t] and
// counts[t]; false when there is none or it declined, and the kernel
// must run (mt_run_chunk_kernel), once per count.
bool mt_engine_chunk(const mt_kernel_set& kernels, const marchingtet_pars& pars, const int* niters, int count, long k0,
                     long k1, exact_float_sum* areas, mt_chunk_counts* counts);
bool mt_engine_chunk(const mt_kernel_set& kernels, const marchingtet_pars& pars, const int* niters, int count, long k0,
                     long k1, exact_double_sum* areas, mt_chunk_counts* counts);
// The chunk kernel over `cells` in a frame of blocks x 256 threads, one slot
// each: the slots are cleared, then filled in launches of at most
// mt_cells_per_launch cells, each of the blocks its cells need, as the other
// passes' kernels run.
cudaError_t mt_run_chunk_kernel(const mt_kernel_set& kernels, const marchingtet_pars& pars, mt_cell_range cells,
                                int blocks, exact_float_sum* sums, mt_chunk_counts* counts);
cudaError_t mt_run_chunk_kernel(const mt_kernel_set& kernels, const marchingtet_pars& pars, mt_cell_range cells,
                                int blocks, exact_double_sum* sums, mt_chunk_counts* counts);

// A part of the mesh pass, threads t0 <= t < t1 of the launch frame
// (mesh_part.hpp). The engine's: true when it computed the slots
// t - t0 (count: the threads' triangle counts; fill: their triangles from
// float offsets[t - t0] on); false when there is none or it declined. The
// kernels': the count and fill kernels launched on the whole frame over
// exactly those threads' cells (the ranges t0 + m*S ... t1 + m*S), with
// slots of the whole frame (counts cleared first; cursors[t] for t0 <= t <
// t1 as the fill's write positions, counts[t] as its triangles, with the
// extra slot counts[S]), as mt_run_count and mt_run_fill.
bool mt_engine_part_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                          long t0, long t1, int* counts);
bool mt_engine_part_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                         long t0, long t1, const long* offsets, float* triangles);
cudaError_t mt_run_part_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                              long t0, long t1, int* counts);
cudaError_t mt_run_part_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                             long t0, long t1, int* counts, long* cursors, float* triangles, bool* matched);

// The most cells one launch of a pass covers, from a worst-case cost per
// cell (see kernel_set.cu): at least 1, about 1.07e8 / (niter + 1).
// A pass over T cells makes ceil(T / that) launches.
long mt_cells_per_launch(const marchingtet_pars& pars);

// The most points one launch of the field at a list of points takes
// (point_values.hpp), by the same cost per point-step: about
// 1.6e9 / (niter + 1); 15 times the cells a launch when that is set below.
long mt_points_per_launch(const main_functionpars& fp);

// Makes every later pass launch at most `cells` cells at a time (0: the
// estimate above again); returns the previous setting. For tests that split
// small grids, and for measuring launch sizes on a GPU.
long set_cells_per_launch(long cells);

// Turns the host engine on or off for every later dispatch; returns the
// previous setting. On the cuda backend there is no engine either way.
bool set_accelerated_kernels(bool enabled);
bool accelerated_kernels_enabled();

}  // namespace fractallevelset
}  // namespace ruvidez
