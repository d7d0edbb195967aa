// Implementation detail of the host engine: the double field's SIMD
// evaluator, declared for the files of the instruction sets that have one
// (double_lanes_avx512.cpp) and for its dispatcher (double_points.cpp).
// Declarations only: this header is included by a file compiled for AVX-512.
#pragma once

#include "levelset/point_values.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// out[q] = the double field at (x[q], y[q], z[q]) for q < count, on the
// calling thread, one point a lane of eight.
void evaluate_double_lanes_avx512(const mt_double_functionpars& fp, mt_power_map map, const double* x, const double* y,
                                  const double* z, double* out, long count);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
