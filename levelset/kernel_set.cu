// The two kernel sets and their dispatch (kernel_set.hpp).
#include "levelset/kernel_set.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "levelset/area_pass.hpp"
#include "levelset/chunk_pass.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/mesh_pass.hpp"
#include "levelset/progress.hpp"
#include "util/gpu_state.hpp"
#include "util/launch.hpp"
#include "util/printable.hpp"

// The backend's one mark on the mesher: which engine its kernel sets carry.
#if defined(RUVIDEZ_BACKEND_HOST)
#include "levelset/detail/host_engine/host_engine.hpp"
#define RUVIDEZ_MT_ENGINE (&host_engine::engine)
#else
#define RUVIDEZ_MT_ENGINE nullptr
#endif

namespace ruvidez {
namespace fractallevelset {
namespace {

// RUVIDEZ_HOST_ENGINE: off or 0 turns the engine off, on or 1 keeps it on;
// any other value is named in one line on standard error and the engine
// stays on, as without the variable.
bool enabled_from_environment() {
  const char* env = std::getenv("RUVIDEZ_HOST_ENGINE");
  if (env == nullptr) return true;
  if (std::strcmp(env, "off") == 0 || std::strcmp(env, "0") == 0) return false;
  if (std::strcmp(env, "on") == 0 || std::strcmp(env, "1") == 0) return true;
  char shown[4 * 60 + 4];
  util::printable_into(shown, sizeof shown, env);
  std::fprintf(stderr, "ruvidez: RUVIDEZ_HOST_ENGINE='%s' is not on, off, 1 or 0; using on\n", shown);
  return true;
}

std::atomic<bool>& enabled_flag() {
  static std::atomic<bool> flag{enabled_from_environment()};
  return flag;
}

const mt_engine* engine_of(const mt_kernel_set& kernels) {
  return enabled_flag().load(std::memory_order_relaxed) ? kernels.engine : nullptr;
}

long stride_of(const mt_launch_shape& shape) {
  return static_cast<long>(shape.nblocks) * static_cast<long>(shape.nthreads);
}

// What launch_checked reports after a launch that ran: an error still
// pending from earlier work, as the runtime would report it.
cudaError_t as_launched() {
  cudaDeviceSynchronize();
  return take_last_error();
}

// How much one launch may do. A launch should take at most about 100 ms on a
// mid-range GPU, far below the 2 s after which a display's watchdog kills it
// (and still below it on a GPU several times slower). The cost of a cell, in
// the worst case: each of its 15 points runs all niter steps of the power map
// (a box inside the set), and the cell's meshing costs about one step more a
// point. A step of the standard map is about 190 instructions on the GPU (the
// common path of main_function's loop in sm_86 machine code: acos, atan2, two
// sincos, x^8 by squaring, a division, a square root), and a mid-range GPU
// (an RTX 3060: 28 SMs of 128 lanes at 1.8 GHz, 6.4e12 instructions a second
// at best) sustains about 3e12 a second on this mix. So a launch may run
//   0.1 s * 3e12 / 190 = 1.6e9 point-steps,
// that is 1.6e9 / (15 * (niter + 1)) cells: 3.2e6 at niter 32, 4.2e5 at niter
// 256 (324 launches for 512^3 cells). Real grids cost less than the worst
// case, as most points escape within a few steps, and the fast power map's
// step is cheaper still. A launch over a part of the grid starts only the
// threads that have a cell there (run_in_ranges).
constexpr double launch_point_steps = 1.6e9;

std::atomic<long>& cells_per_launch_override() {
  static std::atomic<long> cells{0};
  return cells;
}

// Runs launch(range, blocks) for consecutive ranges that cover `grid` (by
// default the whole grid) in a frame of `stride` threads, `threads` a
// block, stopping at the first failure. Each launch has the blocks its
// range needs: one thread a cell, at most the frame's (threadwalk.hpp).
template <class Launch>
cudaError_t run_in_ranges(const marchingtet_pars& pars, long stride, int threads, Launch launch, mt_cell_range grid) {
  const long step = mt_cells_per_launch(pars);
  for (long begin = grid.begin; begin < grid.end; begin += step) {
    const mt_cell_range cells = {begin, grid.end - begin > step ? begin + step : grid.end, stride};
    const long needed = std::min(stride, cells.end - cells.begin);
    const cudaError_t err = launch(cells, (needed + threads - 1) / threads);
    if (err != cudaSuccess) return err;
  }
  return cudaSuccess;
}

template <class Launch>
cudaError_t run_in_ranges(const marchingtet_pars& pars, const mt_launch_shape& shape, Launch launch) {
  return run_in_ranges(pars, stride_of(shape), shape.nthreads, launch, mt_whole_grid(pars));
}

// Clears the fill's mismatch word (slot S of the counts), runs the fill's
// launches and reads the word back.
template <class Run>
cudaError_t checked_fill(int* counts, long stride, bool* matched, Run run) {
  *matched = false;
  if (cudaMemset(counts + stride, 0, sizeof(int)) != cudaSuccess) return take_last_error();
  const cudaError_t err = run();
  if (err != cudaSuccess) return err;
  int mismatch = 1;
  if (cudaMemcpy(&mismatch, counts + stride, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
    return take_last_error();
  }
  *matched = mismatch == 0;
  return cudaSuccess;
}

// The same over the whole grid for a sweep of the area or mesh pass, telling
// the progress observer after every launch (a few times a second on a GPU);
// when it asks to stop, no further launch is made and the pass, which sees
// the stop, drops the slots.
template <class Launch>
cudaError_t run_sweep(const marchingtet_pars& pars, const mt_launch_shape& shape, Launch launch) {
  const mt_cell_range grid = mt_whole_grid(pars);
  bool stopped = false;
  return run_in_ranges(pars, shape, [&](mt_cell_range cells, long blocks) {
    if (stopped) return cudaSuccess;
    const cudaError_t launched = launch(cells, blocks);
    if (launched == cudaSuccess) stopped = !mt_report_progress(cells.end - grid.begin, grid.end - grid.begin);
    return launched;
  });
}

// Sets n slots of device memory to zero bits.
cudaError_t clear_slots(void* slots, long n, size_t element) {
  if (cudaMemset(slots, 0, static_cast<size_t>(n) * element) == cudaSuccess) return cudaSuccess;
  return take_last_error();
}

}  // namespace

long mt_cells_per_launch(const marchingtet_pars& pars) {
  const long forced = cells_per_launch_override().load();
  if (forced > 0) return forced;
  const double steps = 15.0 * (static_cast<double>(pars.fpars.niter > 0 ? pars.fpars.niter : 0) + 1.0);
  const double cells = launch_point_steps / steps;
  return cells < 1.0 ? 1 : static_cast<long>(cells);
}

long mt_points_per_launch(const main_functionpars& fp) {
  const long forced = cells_per_launch_override().load();
  if (forced > 0) return 15 * forced;
  const double points = launch_point_steps / (static_cast<double>(fp.niter > 0 ? fp.niter : 0) + 1.0);
  return points < 1.0 ? 1 : static_cast<long>(points);
}

long set_cells_per_launch(long cells) { return cells_per_launch_override().exchange(cells > 0 ? cells : 0); }

const mt_kernel_set& mt_standard_kernels() {
  static const mt_kernel_set set = {mt_power_map::standard,
                                    marchingtets_gpu_areacount_range,
                                    marchingtets_gpu_tricount_range,
                                    marchingtets_gpu_meshfill_range,
                                    marchingtets_gpu_chunkarea_range,
                                    marchingtets_gpu_chunkarea_double_range,
                                    RUVIDEZ_MT_ENGINE};
  return set;
}

const mt_kernel_set& mt_fastpower_kernels() {
  static const mt_kernel_set set = {mt_power_map::fast,
                                    marchingtets_gpu_areacount_fastpower_range,
                                    marchingtets_gpu_tricount_fastpower_range,
                                    marchingtets_gpu_meshfill_fastpower_range,
                                    marchingtets_gpu_chunkarea_fastpower_range,
                                    marchingtets_gpu_chunkarea_double_fastpower_range,
                                    RUVIDEZ_MT_ENGINE};
  return set;
}

cudaError_t mt_run_area(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        float* partialareas) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->area(kernels.map, stride_of(shape), pars, partialareas)) return as_launched();
  const cudaError_t cleared = clear_slots(partialareas, shape.total, sizeof(float));
  if (cleared != cudaSuccess) return cleared;
  return run_sweep(pars, shape, [&](mt_cell_range cells, long blocks) {
    return launch_checked(kernels.area, blocks, shape.nthreads)(pars, cells, partialareas);
  });
}

cudaError_t mt_run_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                         int* counts, mt_count_memory* memory) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->count(kernels.map, stride_of(shape), pars, counts, memory)) return as_launched();
  const cudaError_t cleared = clear_slots(counts, shape.total, sizeof(int));
  if (cleared != cudaSuccess) return cleared;
  return run_sweep(pars, shape, [&](mt_cell_range cells, long blocks) {
    return launch_checked(kernels.count, blocks, shape.nthreads)(pars, cells, counts);
  });
}

cudaError_t mt_run_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        int* counts, long* offsets, float* triangles, bool* matched, mt_count_memory* memory) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->fill(kernels.map, stride_of(shape), pars, offsets, triangles, memory)) {
    *matched = true;  // the engine writes what its own count found
    return as_launched();
  }
  return checked_fill(counts, stride_of(shape), matched, [&] {
    return run_sweep(pars, shape, [&](mt_cell_range cells, long blocks) {
      return launch_checked(kernels.fill, blocks, shape.nthreads)(pars, cells, counts, offsets, triangles);
    });
  });
}

bool mt_engine_chunk(const mt_kernel_set& kernels, const marchingtet_pars& pars, const int* niters, int count, long k0,
                     long k1, exact_float_sum* areas, mt_chunk_counts* counts) {
  const mt_engine* engine = engine_of(kernels);
  return engine != nullptr && engine->chunk(kernels.map, pars, niters, count, k0, k1, areas, counts);
}

bool mt_engine_chunk(const mt_kernel_set& kernels, const marchingtet_pars& pars, const int* niters, int count, long k0,
                     long k1, exact_double_sum* areas, mt_chunk_counts* counts) {
  const mt_engine* engine = engine_of(kernels);
  return engine != nullptr && engine->chunk_double != nullptr &&
         engine->chunk_double(kernels.map, pars, niters, count, k0, k1, areas, counts);
}

namespace {

// The chunk kernel `kernel` (float or double sums) as mt_run_chunk_kernel runs it.
template <class Kernel, class Sum>
cudaError_t run_chunk_kernel(Kernel kernel, const marchingtet_pars& pars, mt_cell_range cells, int blocks, Sum* sums,
                             mt_chunk_counts* counts) {
  const long slots = static_cast<long>(blocks) * mt_threads_per_block;
  cudaError_t err = clear_slots(sums, slots, sizeof(Sum));  // zero bits: the sum 0
  if (err == cudaSuccess) err = clear_slots(counts, slots, sizeof(mt_chunk_counts));
  if (err != cudaSuccess) return err;
  return run_in_ranges(
      pars, slots, mt_threads_per_block,
      [&](mt_cell_range range, long needed) {
        return launch_checked(kernel, needed, mt_threads_per_block)(pars, range, sums, counts);
      },
      cells);
}

}  // namespace

cudaError_t mt_run_chunk_kernel(const mt_kernel_set& kernels, const marchingtet_pars& pars, mt_cell_range cells,
                                int blocks, exact_float_sum* sums, mt_chunk_counts* counts) {
  return run_chunk_kernel(kernels.chunk, pars, cells, blocks, sums, counts);
}

cudaError_t mt_run_chunk_kernel(const mt_kernel_set& kernels, const marchingtet_pars& pars, mt_cell_range cells,
                                int blocks, exact_double_sum* sums, mt_chunk_counts* counts) {
  return run_chunk_kernel(kernels.chunk_double, pars, cells, blocks, sums, counts);
}

namespace {

// launch(range) over the cells of threads t0 <= t < t1: the ranges
// [t0 + m*S, t1 + m*S) below the grid's end, in increasing m, each in launches
// of at most mt_cells_per_launch cells.
template <class Launch>
cudaError_t run_over_threads(const marchingtet_pars& pars, const mt_launch_shape& shape, long t0, long t1,
                             Launch launch) {
  const long stride = stride_of(shape);
  const long end = mt_whole_grid(pars).end;
  for (long first = t0; first < end && t0 < t1; first += stride) {
    const cudaError_t err =
        run_in_ranges(pars, stride, shape.nthreads, launch, {first, std::min(end, first + (t1 - t0))});
    if (err != cudaSuccess) return err;
  }
  return cudaSuccess;
}

}  // namespace

bool mt_engine_part_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                          long t0, long t1, int* counts) {
  const mt_engine* engine = engine_of(kernels);
  return engine != nullptr && engine->part_count(kernels.map, stride_of(shape), pars, t0, t1, counts);
}

bool mt_engine_part_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                         long t0, long t1, const long* offsets, float* triangles) {
  const mt_engine* engine = engine_of(kernels);
  return engine != nullptr && engine->part_fill(kernels.map, stride_of(shape), pars, t0, t1, offsets, triangles);
}

cudaError_t mt_run_part_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                              long t0, long t1, int* counts) {
  const cudaError_t cleared = clear_slots(counts, shape.total, sizeof(int));
  if (cleared != cudaSuccess) return cleared;
  return run_over_threads(pars, shape, t0, t1, [&](mt_cell_range cells, long blocks) {
    return launch_checked(kernels.count, blocks, shape.nthreads)(pars, cells, counts);
  });
}

cudaError_t mt_run_part_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                             long t0, long t1, int* counts, long* cursors, float* triangles, bool* matched) {
  return checked_fill(counts, stride_of(shape), matched, [&] {
    return run_over_threads(pars, shape, t0, t1, [&](mt_cell_range cells, long blocks) {
      return launch_checked(kernels.fill, blocks, shape.nthreads)(pars, cells, counts, cursors, triangles);
    });
  });
}

bool set_accelerated_kernels(bool enabled) { return enabled_flag().exchange(enabled); }

bool accelerated_kernels_enabled() { return enabled_flag().load(); }

}  // namespace fractallevelset
}  // namespace ruvidez
