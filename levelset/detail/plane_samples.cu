// Sampling one plane of cells with a kernel (plane_samples.hpp).
#include "levelset/detail/plane_samples.hpp"

#include <algorithm>

#include "levelset/detail/threadwalk.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/kernel_set.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/launch.hpp"

namespace ruvidez {
namespace fractallevelset {

// Floats 15c ... 15c+14 = the values of cell c = i + nx*j of plane k, for
// the cells cells.begin <= c < cells.end of the plane.
RUVIDEZ_KERNEL void marchingtets_gpu_planevalues(marchingtet_pars pars, long k, mt_cell_range cells, float* values);
RUVIDEZ_KERNEL void marchingtets_gpu_planevalues_fastpower(marchingtet_pars pars, long k, mt_cell_range cells,
                                                           float* values);

namespace {

template <class Map>
RUVIDEZ_DEVICE inline void mt_planevalues_thread(marchingtet_pars& pars, long k, mt_cell_range cells, float* values,
                                                 Map map) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  const long stride = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  const long first = cells.begin + static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x;
  mtcube cube;
  for (long c = first; c < cells.end; c += stride) {
    mtgetcube(pars, k * plane + c, cube);
    map(cube, pars.fpars);
    for (int m = 0; m < 15; ++m) values[15 * c + m] = cube.fvals[m];
  }
}

}  // namespace

RUVIDEZ_MT_KERNEL void marchingtets_gpu_planevalues(marchingtet_pars pars, long k, mt_cell_range cells, float* values) {
  mt_planevalues_thread(pars, k, cells, values, mt_exact_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_planevalues_fastpower(marchingtet_pars pars, long k, mt_cell_range cells,
                                                              float* values) {
  mt_planevalues_thread(pars, k, cells, values, mt_fastpower_map());
}

int mt_sample_plane(const marchingtet_pars& pars, mt_power_map map, long k, float* device_values, float* host_values,
                    const char** why) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  const auto kernel = map == mt_power_map::fast ? marchingtets_gpu_planevalues_fastpower : marchingtets_gpu_planevalues;
  // A cell costs what it costs the mesh pass's kernels, so a launch takes as
  // many as theirs (mt_cells_per_launch); each cell's values are its own, so
  // any split gives the same values.
  const long step = mt_cells_per_launch(pars);
  for (long begin = 0; begin < plane; begin += step) {
    const mt_cell_range cells = {begin, plane - begin > step ? begin + step : plane};
    const long blocks = std::min(4096L, (cells.end - cells.begin + mt_threads_per_block - 1) / mt_threads_per_block);
    const cudaError_t err = launch_checked(kernel, blocks, mt_threads_per_block)(pars, k, cells, device_values);
    if (err != cudaSuccess) {
      *why = cudaGetErrorString(err);
      return kelcu_failure;
    }
  }
  if (copy_to_host(host_values, device_values, 15 * plane) != kelcu_success) {
    *why = "the copy back failed";
    return kelcu_failure;
  }
  return kelcu_success;
}

}  // namespace fractallevelset
}  // namespace ruvidez
