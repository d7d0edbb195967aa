// The host engine on a list of points (host_engine.hpp: evaluate_point_list).
//
// The list is cut into chunks of consecutive points that the stand-in's
// workers take one at a time; each chunk is split into x, y and z arrays
// and handed to the SIMD evaluator. A value does not depend on which lane
// or worker computes it, so neither does the result.
#include <algorithm>
#include <atomic>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/sampling.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

constexpr long chunk_points = 2048;

struct point_list_job {
  main_functionpars fp;
  mt_power_map map;
  const float* xyz;
  float* out;
  long count;
  std::atomic<long> next{0};

  void operator()(int) {
    alignas(64) float x[chunk_points];
    alignas(64) float y[chunk_points];
    alignas(64) float z[chunk_points];
    for (;;) {
      const long first = next.fetch_add(chunk_points);
      if (first >= count) break;
      const long n = std::min(chunk_points, count - first);
      const float* p = xyz + 3 * first;
      for (long q = 0; q < n; ++q) {
        x[q] = p[3 * q];
        y[q] = p[3 * q + 1];
        z[q] = p[3 * q + 2];
      }
      evaluate_points(fp, map, x, y, z, out + first, n);
    }
  }
};

}  // namespace

void evaluate_point_list(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count) {
  point_list_job job;
  job.fp = fp;
  job.map = map;
  job.xyz = xyz;
  job.out = out;
  job.count = count;
  const long chunks = (count + chunk_points - 1) / chunk_points;
  const int members = static_cast<int>(std::max(1L, std::min<long>(cuda_standin::pool_size(), chunks)));
  on_every_worker(members, job);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
