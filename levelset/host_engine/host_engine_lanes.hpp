// Implementation detail of the host engine: the SIMD evaluator of the
// level-set function, one per instruction set.
//
// A lanes_state holds up to lanes_max points being iterated side by side,
// each in its own lane: its sample point, its current iterate, the number of
// steps made and where its value goes. lanes_feed_* takes a batch of points,
// puts each into a free lane as soon as one is free, and writes each value
// when its point finishes (escapes or reaches niter steps); it returns when
// the whole batch has been taken, leaving the last points in their lanes for
// the next batch. lanes_drain_* finishes them. Each lane computes exactly the
// operations of main_function (or of the fast power map) in the same order,
// with the same vector functions as the scalar path (math/kelcu_devmath.hpp),
// so every value is bit for bit the one main_function returns.
//
// Declarations only (no inline code): this header is included by files
// compiled for AVX2.
#pragma once

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

constexpr int lanes_max = 32;

struct lane_params {
  int niter;
  float level;
  float bailout;
  int fast_power;  // 1: the transcendental-free power map of kelcufracls_fastpower.hpp
};

struct alignas(64) lanes_state {
  float px[lanes_max], py[lanes_max], pz[lanes_max];  // sample points
  float zx[lanes_max], zy[lanes_max], zz[lanes_max];  // current iterates
  float r[lanes_max];                                 // their norms
  int steps[lanes_max];                               // steps made
  float* out[lanes_max];                              // where each lane's value goes
  unsigned int busy;                                  // bit l: lane l holds a point
  long steps_total;                                   // steps of the points finished so far
};

void lanes_reset(lanes_state* s);

// Points x[q], y[q], z[q] for q < count; the value of point q goes to out[q].
void lanes_feed_avx2(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                     int count);
void lanes_drain_avx2(lanes_state* s, const lane_params& p);
void lanes_feed_sse2(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                     int count);
void lanes_drain_sse2(lanes_state* s, const lane_params& p);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
