// The chunk pass and its kernels (chunk_pass.hpp).
#include "levelset/chunk_pass.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "levelset/detail/threadwalk.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/progress.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#include "util/host_alloc.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace {

// Slot t += the areas and the counts of the thread's cells in `cells`; a
// chunk runs as several such launches, each thread carrying its slot.
template <class Map, class Sum>
RUVIDEZ_DEVICE inline void mt_chunkarea_range(marchingtet_pars& pars, mt_cell_range cells, Sum* sums,
                                              mt_chunk_counts* counts, Map map) {
  const mt_range_walker w = mt_walker_of(cells);
  if (!w.active()) return;
  Sum area = sums[w.slot];
  mt_chunk_counts mine = counts[w.slot];
  mt_walk_cells(pars, w, map,
                [&](const typename mt_cube_of_map<Map>::type& cube) { mt_add_cell_areas(cube, area, mine); });
  sums[w.slot] = area;
  counts[w.slot] = mine;
}

// The chunk kernel over `cells` at pars's iteration count, added to *out.
template <class Sum>
int kernel_chunk(const marchingtet_pars& pars, const mt_kernel_set& kernels, mt_cell_range cells,
                 mt_chunk_result_of<Sum>* out) {
  if (gpu_unusable_reason(out->error, sizeof out->error)) return kelcu_failure;
  // About 16 cells a thread, as the launch frame gives, up to mt_chunk_max_blocks blocks.
  const long count = cells.end - cells.begin;
  const int blocks = static_cast<int>(std::min<long>(mt_chunk_max_blocks, (count / mt_threads_per_block + 1) / 16 + 1));
  const long slots = static_cast<long>(blocks) * mt_threads_per_block;
  device_buffer<Sum> sums(slots);
  device_buffer<mt_chunk_counts> counts(slots);
  if (!sums.ok() || !counts.ok()) return mt_chunk_fail(out, 1, "cannot allocate the chunk's device slots");
  util::host_array<Sum> host_sums(slots);
  util::host_array<mt_chunk_counts> host_counts(slots);
  if (host_sums.data == nullptr || host_counts.data == nullptr) {
    return mt_chunk_fail(out, 1, "cannot allocate the chunk's host slots");
  }
  const cudaError_t err = mt_run_chunk_kernel(kernels, pars, cells, blocks, sums.data(), counts.data());
  if (err != cudaSuccess) return mt_chunk_fail(out, 1, cudaGetErrorString(err));
  if (copy_to_host(host_sums.data, sums) != kelcu_success || copy_to_host(host_counts.data, counts) != kelcu_success) {
    return mt_chunk_fail(out, 1, "cannot copy the chunk's slots to the host");
  }
  for (long t = 0; t < slots; ++t) {
    mt_exact_merge(out->area, host_sums.data[t]);
    out->triangles += host_counts.data[t].triangles;
    out->cut_cells += host_counts.data[t].cut_cells;
  }
  return kelcu_success;
}

// A stopped chunk: no sums, and the reason in place of an error line.
template <class Sum>
int stopped(mt_chunk_result_of<Sum>* out, int count) {
  for (int t = 0; t < count; ++t) {
    out[t] = mt_chunk_result_of<Sum>();
    std::snprintf(out[t].error, sizeof out[t].error, "stopped by its observer");
  }
  return mt_cancelled;
}

template <class Sum>
int fail(mt_chunk_result_of<Sum>* out, int count, const char* why) {
  for (int t = 0; t < count; ++t) std::snprintf(out[t].error, sizeof out[t].error, "%s", why);
  return kelcu_failure;
}

template <class Sum>
int chunk_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count, long k0,
                      long k1, mt_chunk_result_of<Sum>* out);

}  // namespace

int mt_chunk_fail(mt_chunk_result* out, int count, const char* why) { return fail(out, count, why); }
int mt_chunk_fail(mt_chunk_result_double* out, int count, const char* why) { return fail(out, count, why); }

RUVIDEZ_MT_KERNEL void marchingtets_gpu_chunkarea_range(marchingtet_pars pars, mt_cell_range cells,
                                                        exact_float_sum* sums, mt_chunk_counts* counts) {
  mt_chunkarea_range(pars, cells, sums, counts, mt_exact_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_chunkarea_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                                  exact_float_sum* sums, mt_chunk_counts* counts) {
  mt_chunkarea_range(pars, cells, sums, counts, mt_fastpower_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_chunkarea_double_range(marchingtet_pars pars, mt_cell_range cells,
                                                               exact_double_sum* sums, mt_chunk_counts* counts) {
  mt_chunkarea_range(pars, cells, sums, counts, mt_double_map<mt_power_map::standard>());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_chunkarea_double_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                                         exact_double_sum* sums,
                                                                         mt_chunk_counts* counts) {
  mt_chunkarea_range(pars, cells, sums, counts, mt_double_map<mt_power_map::fast>());
}

int mt_chunk_pass(const marchingtet_pars& pars, const mt_kernel_set& kernels, long k0, long k1, mt_chunk_result* out) {
  return mt_chunk_pass_niters(pars, kernels, &pars.fpars.niter, 1, k0, k1, out);
}

int mt_chunk_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                         long k0, long k1, mt_chunk_result* out) {
  return chunk_pass_niters(pars, kernels, niters, count, k0, k1, out);
}

int mt_chunk_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                         long k0, long k1, mt_chunk_result_double* out) {
  return chunk_pass_niters(pars, kernels, niters, count, k0, k1, out);
}

namespace {

template <class Sum>
int chunk_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count, long k0,
                      long k1, mt_chunk_result_of<Sum>* out) {
  for (int t = 0; t < count; ++t) out[t] = mt_chunk_result_of<Sum>();
  if (count < 1) return kelcu_failure;
  for (int t = 1; t < count; ++t) {
    if (niters[t] <= niters[t - 1]) return mt_chunk_fail(out, count, "the iteration counts must increase");
  }
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return mt_chunk_fail(out, count, "cell counts must be at least 1");
  // mtgetcube forms nx*ny as a 32-bit int.
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  if (plane > INT_MAX) return mt_chunk_fail(out, count, "nx*ny exceeds a 32-bit int");
  if (k0 < 0 || k1 <= k0 || k1 > pars.nz) return mt_chunk_fail(out, count, "the chunk's planes lie outside the grid");
  if (niters[0] < 0) return mt_chunk_fail(out, count, "the iteration count must be 0 or more");
  marchingtet_pars checked = pars;  // the counts come from niters, not from pars
  checked.fpars.niter = niters[0];
  if (const char* why = mt_surface_refusal(checked)) return mt_chunk_fail(out, count, why);

  util::host_array<Sum> areas(count);
  util::host_array<mt_chunk_counts> counts(count);
  if (areas.data == nullptr || counts.data == nullptr)
    return mt_chunk_fail(out, count, "cannot allocate the chunk's sums");
  const mt_stop_watch watch;
  if (mt_engine_chunk(kernels, pars, niters, count, k0, k1, areas.data, counts.data)) {
    if (watch.stopped()) return stopped(out, count);
    for (int t = 0; t < count; ++t) {
      out[t].area = areas.data[t];
      out[t].triangles = counts.data[t].triangles;
      out[t].cut_cells = counts.data[t].cut_cells;
    }
    return kelcu_success;
  }
  const mt_cell_range cells = {plane * k0, plane * k1};
  for (int t = 0; t < count; ++t) {
    marchingtet_pars at = pars;
    at.fpars.niter = niters[t];
    if (kernel_chunk(at, kernels, cells, &out[t]) != kelcu_success) {
      char why[sizeof out[t].error];
      std::memcpy(why, out[t].error, sizeof why);
      return mt_chunk_fail(out, count, why);
    }
  }
  if (!mt_report_progress(cells.end - cells.begin, cells.end - cells.begin)) return stopped(out, count);
  return kelcu_success;
}

}  // namespace

}  // namespace fractallevelset
}  // namespace ruvidez
