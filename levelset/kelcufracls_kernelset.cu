// The two kernel sets and their dispatch (kelcufracls_kernelset.hpp).
#include "levelset/kelcufracls_kernelset.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "levelset/kelcufracls_areapass.hpp"
#include "levelset/kelcufracls_chunkpass.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_meshpass.hpp"
#include "util/kelcu_gpustate.hpp"
#include "util/kelcu_launch.hpp"
#include "util/kelcu_printable.hpp"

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
// step is cheaper still. A launch over a part of the grid still starts every
// thread of the frame; those without a cell there stop at once (about 0.4 ms
// a launch for 512^3 cells).
constexpr double launch_point_steps = 1.6e9;

std::atomic<long>& cells_per_launch_override() {
  static std::atomic<long> cells{0};
  return cells;
}

// Runs launch(range) for consecutive ranges that cover `grid` (by default
// the whole grid), stopping at the first failure.
template <class Launch>
cudaError_t run_in_ranges(const marchingtet_pars& pars, Launch launch, mt_cell_range grid) {
  const long step = mt_cells_per_launch(pars);
  for (long begin = grid.begin; begin < grid.end; begin += step) {
    const mt_cell_range cells = {begin, grid.end - begin > step ? begin + step : grid.end};
    const cudaError_t err = launch(cells);
    if (err != cudaSuccess) return err;
  }
  return cudaSuccess;
}

template <class Launch>
cudaError_t run_in_ranges(const marchingtet_pars& pars, Launch launch) {
  return run_in_ranges(pars, launch, mt_whole_grid(pars));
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

long set_cells_per_launch(long cells) { return cells_per_launch_override().exchange(cells > 0 ? cells : 0); }

const mt_kernel_set& mt_standard_kernels() {
  static const mt_kernel_set set = {mt_power_map::standard,           marchingtets_gpu_areacount_range,
                                    marchingtets_gpu_tricount_range,  marchingtets_gpu_meshfill_range,
                                    marchingtets_gpu_chunkarea_range, RUVIDEZ_MT_ENGINE};
  return set;
}

const mt_kernel_set& mt_fastpower_kernels() {
  static const mt_kernel_set set = {mt_power_map::fast,
                                    marchingtets_gpu_areacount_fastpower_range,
                                    marchingtets_gpu_tricount_fastpower_range,
                                    marchingtets_gpu_meshfill_fastpower_range,
                                    marchingtets_gpu_chunkarea_fastpower_range,
                                    RUVIDEZ_MT_ENGINE};
  return set;
}

cudaError_t mt_run_area(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        float* partialareas) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->area(kernels.map, stride_of(shape), pars, partialareas)) return as_launched();
  const cudaError_t cleared = clear_slots(partialareas, shape.total, sizeof(float));
  if (cleared != cudaSuccess) return cleared;
  return run_in_ranges(pars, [&](mt_cell_range cells) {
    return launch_checked(kernels.area, shape.nblocks, shape.nthreads)(pars, cells, partialareas);
  });
}

cudaError_t mt_run_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                         int* counts, mt_count_memory* memory) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->count(kernels.map, stride_of(shape), pars, counts, memory)) return as_launched();
  const cudaError_t cleared = clear_slots(counts, shape.total, sizeof(int));
  if (cleared != cudaSuccess) return cleared;
  return run_in_ranges(pars, [&](mt_cell_range cells) {
    return launch_checked(kernels.count, shape.nblocks, shape.nthreads)(pars, cells, counts);
  });
}

cudaError_t mt_run_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        long* offsets, float* triangles, mt_count_memory* memory) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->fill(kernels.map, stride_of(shape), pars, offsets, triangles, memory)) {
    return as_launched();
  }
  return run_in_ranges(pars, [&](mt_cell_range cells) {
    return launch_checked(kernels.fill, shape.nblocks, shape.nthreads)(pars, cells, offsets, triangles);
  });
}

bool mt_engine_chunk(const mt_kernel_set& kernels, const marchingtet_pars& pars, const int* niters, int count, long k0,
                     long k1, exact_float_sum* areas, mt_chunk_counts* counts) {
  const mt_engine* engine = engine_of(kernels);
  return engine != nullptr && engine->chunk(kernels.map, pars, niters, count, k0, k1, areas, counts);
}

cudaError_t mt_run_chunk_kernel(const mt_kernel_set& kernels, const marchingtet_pars& pars, mt_cell_range cells,
                                int blocks, exact_float_sum* sums, mt_chunk_counts* counts) {
  const long slots = static_cast<long>(blocks) * mt_threads_per_block;
  cudaError_t err = clear_slots(sums, slots, sizeof(exact_float_sum));  // zero bits: the sum 0
  if (err == cudaSuccess) err = clear_slots(counts, slots, sizeof(mt_chunk_counts));
  if (err != cudaSuccess) return err;
  return run_in_ranges(
      pars,
      [&](mt_cell_range range) {
        return launch_checked(kernels.chunk, blocks, mt_threads_per_block)(pars, range, sums, counts);
      },
      cells);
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
    const cudaError_t err = run_in_ranges(pars, launch, {first, std::min(end, first + (t1 - t0))});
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
  return run_over_threads(pars, shape, t0, t1, [&](mt_cell_range cells) {
    return launch_checked(kernels.count, shape.nblocks, shape.nthreads)(pars, cells, counts);
  });
}

cudaError_t mt_run_part_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                             long t0, long t1, long* cursors, float* triangles) {
  return run_over_threads(pars, shape, t0, t1, [&](mt_cell_range cells) {
    return launch_checked(kernels.fill, shape.nblocks, shape.nthreads)(pars, cells, cursors, triangles);
  });
}

bool set_accelerated_kernels(bool enabled) { return enabled_flag().exchange(enabled); }

bool accelerated_kernels_enabled() { return enabled_flag().load(); }

}  // namespace fractallevelset
}  // namespace ruvidez
