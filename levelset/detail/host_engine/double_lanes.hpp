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
// calling thread, one point a lane of sixteen.
void evaluate_double_lanes_avx512(const mt_double_functionpars& fp, mt_power_map map, const double* x, const double* y,
                                  const double* z, double* out, long count);

// The same values, and each point's mirror verdict: verdicts[q] = 1 when the
// point (-x[q], y[q], z[q]) has the same value bit for bit, 0 when that is
// not assured (its orbit made a step from an iterate with x == 0 and not
// z > 0, mt_mirror_breaks, or its value is NaN); docs/exact_shortcuts.md
// says why the double field's mirror is exact elsewhere.
void evaluate_double_lanes_avx512(const mt_double_functionpars& fp, mt_power_map map, const double* x, const double* y,
                                  const double* z, double* out, unsigned char* verdicts, long count);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
