// The grid pass (grid_pass.hpp).
#include "levelset/grid_pass.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "levelset/progress.hpp"
#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {

// Totals a grid's area, triangles and cut cells slab by slab along z. grid_pass_niters runs one
// chunk pass for each slab and group of iteration counts, sized by the two functions here unless
// the caller chose the planes, and merges a chunk into out only once it has succeeded. By default
// a 512 x 512 plane gives 2^25 / 2^18 = 128 planes a chunk, while 4096 x 4096 would give 2 and is
// raised to 16, or to nz if that is smaller.
long mt_chunk_default_planes(long nx, long ny, long nz) {
  const long plane = std::max(1L, nx * ny);
  return std::max(1L, std::min(nz, std::max(16L, (1L << 25) / plane)));
}

int mt_chunk_counts_at_once(long nx, long ny) {
  const double per_count = 36.0 * (static_cast<double>(nx) + 1.0) * (static_cast<double>(ny) + 1.0);
  // The clamp is done in double because converting an out-of-range value to int is undefined. For
  // 1024 x 1024 the quotient is 33, which the pass then cuts to mt_grid_counts_a_pass.
  return static_cast<int>(std::max(1.0, std::min(static_cast<double>(INT_MAX), 1.25e9 / per_count)));
}

namespace {

template <class Sum>
int grid_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                     long planes, mt_chunk_result_of<Sum>* out) {
  // Cleared before any return, since the merges below add to what out holds.
  for (int t = 0; t < count; ++t) out[t] = mt_chunk_result_of<Sum>();
  if (count < 1) return kelcu_failure;
  for (int t = 1; t < count; ++t) {
    if (niters[t] <= niters[t - 1]) return mt_chunk_fail(out, count, "the iteration counts must increase");
  }
  if (planes < 0) return mt_chunk_fail(out, count, "the planes per chunk must be 0 or more");
  if (planes == 0) planes = mt_chunk_default_planes(pars.nx, pars.ny, pars.nz);
  const int at_once = std::min(mt_grid_counts_a_pass, mt_chunk_counts_at_once(pars.nx, pars.ny));
  long k0 = 0;
  do {
    // The last slab may be thinner: nz 100 in steps of 32 ends with planes 96 to 99.
    const long k1 = std::min<long>(pars.nz, k0 + planes);
    for (int first = 0; first < count; first += at_once) {
      const int group = std::min(at_once, count - first);
      mt_chunk_result_of<Sum> chunk[mt_grid_counts_a_pass];
      const int status = mt_chunk_pass_niters(pars, kernels, niters + first, group, k0, k1, chunk);
      if (status == mt_cancelled) {
        // Overwrites totals already merged from earlier slabs, so no partial sum survives a
        // cancel.
        for (int t = 0; t < count; ++t) out[t] = chunk[0];
        return mt_cancelled;
      }
      if (status != kelcu_success) {
        char why[sizeof chunk[0].error];
        std::snprintf(why, sizeof why, "planes %ld..%ld: %s", k0, k1 - 1, chunk[0].error);
        return mt_chunk_fail(out, count, why);
      }
      for (int t = 0; t < group; ++t) {
        // chunk is indexed within the group, out across all counts, hence first + t.
        mt_exact_merge(out[first + t].area, chunk[t].area);
        out[first + t].triangles += chunk[t].triangles;
        out[first + t].cut_cells += chunk[t].cut_cells;
      }
    }
    k0 = k1;
  } while (k0 < pars.nz);
  return kelcu_success;
}

}  // namespace

int mt_grid_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                        long planes, mt_chunk_result* out) {
  return grid_pass_niters(pars, kernels, niters, count, planes, out);
}

int mt_grid_pass_niters(const marchingtet_pars& pars, const mt_kernel_set& kernels, const int* niters, int count,
                        long planes, mt_chunk_result_double* out) {
  return grid_pass_niters(pars, kernels, niters, count, planes, out);
}

}  // namespace fractallevelset
}  // namespace ruvidez
