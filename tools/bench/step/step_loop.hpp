// The step microbenchmark's loop, written once over a vocabulary and
// included by one file per instruction set after its vocabulary: the host
// engine's arithmetic of one step of the standard power map (SLEEF's finz
// functions, x^8 by squarings in double, the division and the square root,
// the NaN made the default one once on the new iterate), on G vectors of
// independent lanes side by side as the engine's bundle runs them, and
// nothing else: no refill, no cycle watch, no counts. Its processor time
// per lane-step is the floor the engine's step is measured against.
#pragma once

#include <time.h>

#include "levelset/detail/host_engine/lanes_template.hpp"
#include "tools/bench/step/step_bench.hpp"

namespace ruvidez_step_bench {
namespace {

inline double processor_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class L, int G>
step_cost run_groups(long steps) {
  using namespace ruvidez::fractallevelset;
  using F = host_engine::step_functions<L>;
  using B = host_engine::lane_bundle<F, G>;
  constexpr int n = L::width * G;
  alignas(64) float px[n], py[n], pz[n], zx[n], zy[n], zz[n], r[n];
  // Points inside the set whose orbits stay bounded and never repeat
  // exactly within the run (a slow spiral near the fixed point).
  for (int l = 0; l < n; ++l) {
    px[l] = zx[l] = 0.11f + 0.003f * static_cast<float>(l);
    py[l] = zy[l] = -0.23f + 0.002f * static_cast<float>(l);
    pz[l] = zz[l] = 0.31f - 0.004f * static_cast<float>(l);
    r[l] = mt_power8_norm<mt_scalar_ops>(zx[l], zy[l], zz[l]);
  }
  typename B::value x = B::load(zx), y = B::load(zy), z = B::load(zz), rr = B::load(r);
  const typename B::value qx = B::load(px), qy = B::load(py), qz = B::load(pz);
  const double t0 = processor_seconds();
  for (long k = 0; k < steps; ++k) {
    mt_power8_step<mt_power_map::standard, B>(&x, &y, &z, &rr, qx, qy, qz);
    for (int g = 0; g < G; ++g) {
      x.v[g] = L::default_nan(x.v[g]);
      y.v[g] = L::default_nan(y.v[g]);
      z.v[g] = L::default_nan(z.v[g]);
      rr.v[g] = L::default_nan(rr.v[g]);
    }
  }
  const double t1 = processor_seconds();
  B::store(r, rr);
  return {t1 - t0, static_cast<long>(n) * steps, r[0]};
}

// The run on `lanes` lanes: 32 or 64 (the engine's AVX-512 lanes are 64, the others 32).
template <class L>
step_cost run_lanes(int lanes, long steps) {
  return lanes >= 64 ? run_groups<L, 64 / L::width>(steps) : run_groups<L, 32 / L::width>(steps);
}

}  // namespace
}  // namespace ruvidez_step_bench
