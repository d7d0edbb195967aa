// The level-set function at a list of points (kelcufracls_pointvalues.hpp).
#include "levelset/kelcufracls_pointvalues.hpp"

#include <algorithm>

#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_kernelset.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_defs.hpp"
#include "util/kelcu_devbuffer.hpp"
#include "util/kelcu_hostdevice.hpp"
#include "util/kelcu_launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "levelset/detail/host_engine/host_engine.hpp"
#endif

namespace ruvidez {
namespace fractallevelset {

// Point q's value for q = thread, thread + stride, ... below count.
RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues(main_functionpars fp, const float* xyz, float* out, long count);
RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues_fastpower(main_functionpars fp, const float* xyz, float* out,
                                                           long count);

namespace {

template <mt_power_map Map>
RUVIDEZ_DEVICE inline void mt_pointvalues_thread(main_functionpars& fp, const float* xyz, float* out, long count) {
  const long stride = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  for (long q = static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x; q < count; q += stride) {
    out[q] = mt_orbit_value<Map>(cuvec3f(xyz[3 * q], xyz[3 * q + 1], xyz[3 * q + 2]), fp);
  }
}

}  // namespace

RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues(main_functionpars fp, const float* xyz, float* out, long count) {
  mt_pointvalues_thread<mt_power_map::standard>(fp, xyz, out, count);
}

RUVIDEZ_KERNEL void marchingtets_gpu_pointvalues_fastpower(main_functionpars fp, const float* xyz, float* out,
                                                           long count) {
  mt_pointvalues_thread<mt_power_map::fast>(fp, xyz, out, count);
}

int mt_evaluate_points(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count) {
  if (count < 0) return kelcu_failure;
  if (count == 0) return kelcu_success;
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
  const long blocks = std::min(4096L, (count + 255) / 256);
  const cudaError_t err = launch_checked(kernel, blocks, 256)(fp, dxyz.data(), dout.data(), count);
  if (err != cudaSuccess) return kelcu_failure;
  return copy_to_host(out, dout);
}

}  // namespace fractallevelset
}  // namespace ruvidez
