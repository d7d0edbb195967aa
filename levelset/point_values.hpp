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

namespace ruvidez {
namespace fractallevelset {

// out[q] = the level-set function at (xyz[3q], xyz[3q+1], xyz[3q+2]) for
// q < count. Returns kelcu_success, or kelcu_failure when count < 0, the GPU
// cannot run the kernels (gpu_ready has then printed its one line), memory
// for the device copies cannot be had, or the kernel failed (out is then
// not meaningful).
int mt_evaluate_points(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count);

}  // namespace fractallevelset
}  // namespace ruvidez
