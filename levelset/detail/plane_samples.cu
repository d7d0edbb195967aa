// Sampling one plane of cells with a kernel (plane_samples.hpp).
#include "levelset/detail/plane_samples.hpp"

#include <algorithm>

#include "levelset/detail/threadwalk.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "util/kelcu_defs.hpp"
#include "util/kelcu_devbuffer.hpp"
#include "util/kelcu_launch.hpp"

namespace ruvidez {
namespace fractallevelset {

// Floats 15c ... 15c+14 = the values of cell c = i + nx*j of plane k.
RUVIDEZ_KERNEL void marchingtets_gpu_planevalues(marchingtet_pars pars, long k, float* values);
RUVIDEZ_KERNEL void marchingtets_gpu_planevalues_fastpower(marchingtet_pars pars, long k, float* values);

namespace {

template <class Map>
RUVIDEZ_DEVICE inline void mt_planevalues_thread(marchingtet_pars& pars, long k, float* values, Map map) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  const long stride = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  mtcube cube;
  for (long c = mt_thread_number(); c < plane; c += stride) {
    mtgetcube(pars, k * plane + c, cube);
    map(cube, pars.fpars);
    for (int m = 0; m < 15; ++m) values[15 * c + m] = cube.fvals[m];
  }
}

}  // namespace

RUVIDEZ_KERNEL void marchingtets_gpu_planevalues(marchingtet_pars pars, long k, float* values) {
  mt_planevalues_thread(pars, k, values, mt_exact_map());
}

RUVIDEZ_KERNEL void marchingtets_gpu_planevalues_fastpower(marchingtet_pars pars, long k, float* values) {
  mt_planevalues_thread(pars, k, values, mt_fastpower_map());
}

int mt_sample_plane(const marchingtet_pars& pars, mt_power_map map, long k, float* device_values, float* host_values,
                    const char** why) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  const auto kernel = map == mt_power_map::fast ? marchingtets_gpu_planevalues_fastpower : marchingtets_gpu_planevalues;
  const long blocks = std::min(4096L, (plane + mt_threads_per_block - 1) / mt_threads_per_block);
  const cudaError_t err = launch_checked(kernel, blocks, mt_threads_per_block)(pars, k, device_values);
  if (err != cudaSuccess) {
    *why = cudaGetErrorString(err);
    return kelcu_failure;
  }
  if (copy_to_host(host_values, device_values, 15 * plane) != kelcu_success) {
    *why = "the copy back failed";
    return kelcu_failure;
  }
  return kelcu_success;
}

}  // namespace fractallevelset
}  // namespace ruvidez
