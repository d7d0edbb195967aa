// Implementation detail of the host engine: the SIMD evaluator of the
// level-set function, one per instruction set.
//
// A lanes_state holds up to lanes_max points being iterated side by side,
// each in its own lane: its sample point, its current iterate, the number of
// steps made and where its value goes. feed takes a batch of points, puts
// each into a free lane as soon as one is free, and writes each value when
// its point finishes (escapes or reaches niter steps); it returns when the
// whole batch has been taken, leaving the last points in their lanes for the
// next batch. drain finishes them. Each lane computes exactly the operations
// of the power map (levelset/kelcufracls_powermap.hpp) that main_function
// (or main_function_fastpower) computes, in the same order, with the same
// vector functions as the scalar path (math/kelcu_devmath.hpp), so every
// value is bit for bit the one the scalar function returns.
//
// Declarations only (no inline code): this header is included by files
// compiled for AVX2.
#pragma once

#include "levelset/kelcufracls_powermap.hpp"
#include "math/kelcu_devmath.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

constexpr int lanes_max = 32;

struct lane_params {
  int niter;
  float level;
  float bailout;
  mt_power_map map;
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

// The evaluator of one instruction set (lanes_<isa>.cpp).
struct lane_evaluator {
  // Empties every lane. A free lane holds the fixed point z = (0, 1, 0) of
  // the map at p = 0, so that stepping it (while other lanes drain) computes
  // nothing but ordinary finite values.
  void (*reset)(lanes_state* s);
  // Points x[q], y[q], z[q] for q < count; the value of point q goes to out[q].
  void (*feed)(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
               int count);
  // Finishes the points still in the lanes.
  void (*drain)(lanes_state* s, const lane_params& p);
};

// One evaluator per vocabulary; a build defines those of the vocabularies it
// holds (the list CMake generates, ruvidez/host_isas.inc).
extern const lane_evaluator lane_evaluator_sse2;
extern const lane_evaluator lane_evaluator_avx2;
extern const lane_evaluator lane_evaluator_advsimd;
extern const lane_evaluator lane_evaluator_advsimdnofma;
extern const lane_evaluator lane_evaluator_portable;

// The evaluator of the instruction set every path of the host math uses.
const lane_evaluator& lane_evaluator_for(devmath::host_isa isa);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
