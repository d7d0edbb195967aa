// The host engine on the double field (host_engine.hpp:
// evaluate_double_point_list): the list cut into chunks of consecutive points
// that the stand-in's workers take one at a time, each chunk split into x, y
// and z arrays for the double lanes of the active instruction set. A value
// depends only on its own point, so neither the worker nor the lane that
// computes it changes a bit.
#include <algorithm>
#include <atomic>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/double_lanes.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "math/device_math.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

constexpr long chunk_points = 1024;

struct double_list_job {
  mt_double_functionpars fp;
  mt_power_map map;
  const double* xyz;
  double* out;
  long count;
  std::atomic<long> next{0};

  void operator()(int) {
    alignas(64) double x[chunk_points];
    alignas(64) double y[chunk_points];
    alignas(64) double z[chunk_points];
    for (;;) {
      const long first = next.fetch_add(chunk_points);
      if (first >= count) break;
      const long n = std::min(chunk_points, count - first);
      const double* p = xyz + 3 * first;
      for (long q = 0; q < n; ++q) {
        x[q] = p[3 * q];
        y[q] = p[3 * q + 1];
        z[q] = p[3 * q + 2];
      }
      evaluate_double_lanes_avx512(fp, map, x, y, z, out + first, n);
    }
  }
};

}  // namespace

bool evaluate_double_point_list(const mt_double_functionpars& fp, mt_power_map map, const double* xyz, double* out,
                                long count) {
#if defined(__x86_64__)
  if (devmath::active_host_isa() != devmath::host_isa::avx512) return false;
  double_list_job job;
  job.fp = fp;
  job.map = map;
  job.xyz = xyz;
  job.out = out;
  job.count = count;
  const long chunks = (count + chunk_points - 1) / chunk_points;
  const int members = static_cast<int>(std::max(1L, std::min<long>(cuda_standin::pool_size(), chunks)));
  on_every_worker(members, job);
  return true;
#else
  (void)fp, (void)map, (void)xyz, (void)out, (void)count;
  return false;
#endif
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
