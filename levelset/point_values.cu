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
  const long stride = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  for (long q = begin + static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; q < end; q += stride) {
    out[q] = mt_double_value<Map>(xyz[3 * q], xyz[3 * q + 1], xyz[3 * q + 2], fp);
  }
}

namespace {

// The point kernel over the list, in launches of at most `step` points, the
// list copied to the device and the values back: kelcu_success or
// kelcu_failure. Each point's value is its own, so any split gives the same
// values.
template <class Real, class Pars, class Kernel>
int launch_points(Kernel kernel, const Pars& fp, long step, const Real* xyz, Real* out, long count) {
  device_buffer<Real> dxyz(3 * count);
  device_buffer<Real> dout(count);
  if (!dxyz.ok() || !dout.ok() || copy_to_device(dxyz, xyz) != kelcu_success) return kelcu_failure;
  for (long begin = 0; begin < count; begin += step) {
    const long end = count - begin > step ? begin + step : count;
    const long blocks = std::min(4096L, (end - begin + mt_threads_per_block - 1) / mt_threads_per_block);
    const cudaError_t err =
        launch_checked(kernel, blocks, mt_threads_per_block)(fp, dxyz.data(), dout.data(), begin, end);
    if (err != cudaSuccess) return kelcu_failure;
  }
  return copy_to_host(out, dout);
}

}  // namespace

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
  const auto kernel = map == mt_power_map::fast ? marchingtets_gpu_pointvalues_double<mt_power_map::fast>
                                                : marchingtets_gpu_pointvalues_double<mt_power_map::standard>;
  // The launch size depends on the iteration count alone.
  main_functionpars sized;
  sized.niter = fp.niter;
  sized.level = 0.0f;
  sized.bailout = 0.0f;
  return launch_points(kernel, fp, mt_points_per_launch(sized), xyz, out, count);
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
  const auto kernel = map == mt_power_map::fast ? marchingtets_gpu_pointvalues_fastpower : marchingtets_gpu_pointvalues;
  return launch_points(kernel, fp, mt_points_per_launch(fp), xyz, out, count);
}

}  // namespace fractallevelset
}  // namespace ruvidez
