// The level-set function at a list of points (point_values.hpp).
#include "levelset/point_values.hpp"

#include <algorithm>

#include "levelset/fast_power.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/scalar_ops_double.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#include "util/host_device.hpp"
#include "util/launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "levelset/detail/host_engine/host_engine.hpp"
#endif

namespace ruvidez {
namespace fractallevelset {

// Point q's value for q = begin + thread, begin + thread + stride, ... below end.
RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues(main_functionpars fp, const float* xyz, float* out, long begin,
                                                 long end);
RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues_fastpower(main_functionpars fp, const float* xyz, float* out,
                                                           long begin, long end);

template <mt_power_map Map>
RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues_double(mt_double_functionpars fp, const double* xyz, double* out,
                                                        long begin, long end);

namespace {

template <mt_power_map Map>
RUVIDEZ_DEVICE inline void mt_pointvalues_thread(main_functionpars& fp, const float* xyz, float* out, long begin,
                                                 long end) {
  const long stride = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  for (long q = begin + static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; q < end; q += stride) {
    out[q] = mt_orbit_value<Map>(cuvec3f(xyz[3 * q], xyz[3 * q + 1], xyz[3 * q + 2]), fp);
  }
}

}  // namespace

RUVIDEZ_MT_KERNEL void marchingtets_gpu_pointvalues(main_functionpars fp, const float* xyz, float* out, long begin,
                                                    long end) {
  mt_pointvalues_thread<mt_power_map::standard>(fp, xyz, out, begin, end);
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_pointvalues_fastpower(main_functionpars fp, const float* xyz, float* out,
                                                              long begin, long end) {
  mt_pointvalues_thread<mt_power_map::fast>(fp, xyz, out, begin, end);
}

template <mt_power_map Map>
RUVIDEZ_MT_KERNEL void marchingtets_gpu_pointvalues_double(mt_double_functionpars fp, const double* xyz, double* out,
                                                           long begin, long end) {
  constexpr bool skip = RUVIDEZ_DEVICE_CODE == 0 || RUVIDEZ_DEVICE_CYCLE_SKIP != 0;
  const long stride = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  for (long q = begin + static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; q < end; q += stride) {
    double value;
    mt_orbit_values_of<Map, skip, mt_scalar_ops_double>(xyz[3 * q], xyz[3 * q + 1], xyz[3 * q + 2], fp.level,
                                                        fp.bailout, &fp.niter, 1, &value);
    out[q] = value == value ? value : mt_double_field_nan();
  }
}

int mt_evaluate_points_double(const mt_double_functionpars& fp, mt_power_map map, const double* xyz, double* out,
                              long count) {
  if (count < 0) return kelcu_failure;
  if (count == 0) return kelcu_success;
  if (gpu_ready("mt_evaluate_points_double") != kelcu_success) return kelcu_failure;
#if defined(RUVIDEZ_BACKEND_HOST)
  if (accelerated_kernels_enabled() && host_engine::evaluate_double_point_list(fp, map, xyz, out, count)) {
    return kelcu_success;
  }
#endif
  device_buffer<double> dxyz(3 * count);
  device_buffer<double> dout(count);
  if (!dxyz.ok() || !dout.ok() || copy_to_device(dxyz, xyz) != kelcu_success) return kelcu_failure;
  const auto kernel = map == mt_power_map::fast ? marchingtets_gpu_pointvalues_double<mt_power_map::fast>
                                                : marchingtets_gpu_pointvalues_double<mt_power_map::standard>;
  // Each point's value is its own, so any split gives the same values.
  main_functionpars sized;
  sized.niter = fp.niter;
  sized.level = 0.0f;
  sized.bailout = 0.0f;
  const long step = mt_points_per_launch(sized);
  for (long begin = 0; begin < count; begin += step) {
    const long end = count - begin > step ? begin + step : count;
    const long blocks = std::min(4096L, (end - begin + mt_threads_per_block - 1) / mt_threads_per_block);
    const cudaError_t err =
        launch_checked(kernel, blocks, mt_threads_per_block)(fp, dxyz.data(), dout.data(), begin, end);
    if (err != cudaSuccess) return kelcu_failure;
  }
  return copy_to_host(out, dout);
}

int mt_evaluate_points(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count) {
  if (count < 0) return kelcu_failure;
  if (count == 0) return kelcu_success;
  if (gpu_ready("mt_evaluate_points") != kelcu_success) return kelcu_failure;
#if defined(RUVIDEZ_BACKEND_HOST)
  if (accelerated_kernels_enabled()) {
    host_engine::evaluate_point_list(fp, map, xyz, out, count);
    return kelcu_success;
  }
#endif
  device_buffer<float> dxyz(3 * count);
  device_buffer<float> dout(count);
  if (!dxyz.ok() || !dout.ok() || copy_to_device(dxyz, xyz) != kelcu_success) return kelcu_failure;
  const auto kernel = map == mt_power_map::fast ? marchingtets_gpu_pointvalues_fastpower : marchingtets_gpu_pointvalues;
  // Each point's value is its own, so any split gives the same values.
  const long step = mt_points_per_launch(fp);
  for (long begin = 0; begin < count; begin += step) {
    const long end = count - begin > step ? begin + step : count;
    const long blocks = std::min(4096L, (end - begin + mt_threads_per_block - 1) / mt_threads_per_block);
    const cudaError_t err =
        launch_checked(kernel, blocks, mt_threads_per_block)(fp, dxyz.data(), dout.data(), begin, end);
    if (err != cudaSuccess) return kelcu_failure;
  }
  return copy_to_host(out, dout);
}

}  // namespace fractallevelset
}  // namespace ruvidez
