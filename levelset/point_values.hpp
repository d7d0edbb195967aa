// The level-set function at a list of points, for callers that want the
// field itself rather than its zero set.
//
// The values are those the passes' cells receive at the same points, bit for
// bit: on the host backend the host engine's SIMD lanes compute them (on the
// stand-in's worker pool), or, with accelerated kernels off, a kernel runs
// main_function (main_function_fastpower) once a point, as the kernels as
// written do; on the cuda backend that kernel runs on the GPU, in launches of
// at most mt_points_per_launch points (kernel_set.hpp).
#pragma once

#include "levelset/kelcufracls_function.hpp"
#include "levelset/power_map.hpp"
#include "levelset/scalar_ops_double.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// out[q] = the level-set function at (xyz[3q], xyz[3q+1], xyz[3q+2]) for
// q < count. Returns kelcu_success, or kelcu_failure when count < 0, the GPU
// cannot run the kernels (gpu_ready has then printed its one line), memory
// for the device copies cannot be had, or the kernel failed (out is then
// not meaningful).
int mt_evaluate_points(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count);

// The one NaN the double field gives: the positive quiet NaN 0x7FF8000000000000.
RUVIDEZ_HD inline double mt_double_field_nan() { return __builtin_nan(""); }

// The double field's parameters: main_functionpars with a double level and bailout radius.
struct mt_double_functionpars {
  int niter;
  double level;
  double bailout;
};

// The double field's value at (x, y, z): the orbit loop over double
// arithmetic, with the cycle skip as the float loop has it (always on host,
// as RUVIDEZ_DEVICE_CYCLE_SKIP says on the device), every NaN the one NaN.
template <mt_power_map Map>
RUVIDEZ_HD inline double mt_double_value(double x, double y, double z, const mt_double_functionpars& fp) {
  constexpr bool skip = RUVIDEZ_DEVICE_CODE == 0 || RUVIDEZ_DEVICE_CYCLE_SKIP != 0;
  double value;
  mt_orbit_values_of<Map, skip, mt_scalar_ops_double>(x, y, z, fp.level, fp.bailout, &fp.niter, 1, &value);
  return value == value ? value : mt_double_field_nan();
}

// The double field: out[q] = the level-set function at the double point q,
// by the same power map and orbit loop over double arithmetic
// (mt_scalar_ops_double), cycle skip included. A NaN value (the origin's,
// a NaN point's) is always mt_double_field_nan(): once an orbit is NaN its
// payload depends on the order in which a compiler put two NaN operands,
// not on the point. On the host backend the engine's double lanes compute
// it where the active instruction set has them (host_engine.hpp), else a
// kernel runs one point a thread on either backend (the stand-in's pool on
// the host one). Returns as mt_evaluate_points does.
int mt_evaluate_points_double(const mt_double_functionpars& fp, mt_power_map map, const double* xyz, double* out,
                              long count);

}  // namespace fractallevelset
}  // namespace ruvidez
