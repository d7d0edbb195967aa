// Implementation detail of the host engine: a list of points, given as x, y,
// z triples, evaluated on the stand-in's worker pool, for the float field
// (point_list.cpp) and the double one (double_points.cpp) alike.
//
// The list is cut into chunks of consecutive points that the workers take
// one at a time; each chunk is split into x, y and z arrays and handed to
// the SIMD evaluator of its scalar. A value depends only on its own point,
// so neither the worker nor the lane that computes it changes a bit.
#pragma once

#include <algorithm>
#include <atomic>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// lanes(fp, map, x, y, z, out, n) evaluates n points of one chunk on the calling thread.
template <class Real, class Pars, class Lanes>
struct point_list_job {
  static constexpr long chunk_points = 8192 / sizeof(Real);  // 8 KiB an axis: 2048 floats, 1024 doubles

  Pars fp;
  mt_power_map map;
  const Real* xyz;
  Real* out;
  long count;
  Lanes lanes;
  std::atomic<long> next{0};

  void operator()(int) {
    alignas(64) Real x[chunk_points];
    alignas(64) Real y[chunk_points];
    alignas(64) Real z[chunk_points];
    for (;;) {
      const long first = next.fetch_add(chunk_points);
      if (first >= count) break;
      const long n = std::min(chunk_points, count - first);
      const Real* p = xyz + 3 * first;
      for (long q = 0; q < n; ++q) {
        x[q] = p[3 * q];
        y[q] = p[3 * q + 1];
        z[q] = p[3 * q + 2];
      }
      lanes(fp, map, x, y, z, out + first, n);
    }
  }
};

// out[q] = the value at xyz[3q ... 3q+2] for q < count, by lanes, on as many
// of the pool's members as there are chunks.
template <class Real, class Pars, class Lanes>
void evaluate_on_pool(const Pars& fp, mt_power_map map, const Real* xyz, Real* out, long count, Lanes lanes) {
  point_list_job<Real, Pars, Lanes> job{fp, map, xyz, out, count, lanes};
  const long per_chunk = point_list_job<Real, Pars, Lanes>::chunk_points;
  const long chunks = (count + per_chunk - 1) / per_chunk;
  const int members = static_cast<int>(std::max(1L, std::min<long>(cuda_standin::pool_size(), chunks)));
  on_every_worker(members, job);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
