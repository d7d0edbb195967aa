// The area pass and the debug kernel (area_pass.hpp).
#include "levelset/area_pass.hpp"

#include <cstdio>

#include "levelset/detail/threadwalk.hpp"
#include "levelset/progress.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#include "util/host_alloc.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace fractallevelset {

RUVIDEZ_MT_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* partialareas) {
  mt_areacount_thread(pars, partialareas, mt_exact_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_areacount_range(marchingtet_pars pars, mt_cell_range cells,
                                                        float* partialareas) {
  mt_areacount_range(pars, cells, partialareas, mt_exact_map());
}

RUVIDEZ_KERNEL void marchingtets_gpu_debug(marchingtet_pars pars, float* debugbuffer) {
  float* slot = debugbuffer + 15L * mt_thread_number();
  for (int m = 0; m < 15; ++m) slot[m] = 0.0f;
  mt_walk_thread_cells(pars, mt_whole_grid(pars), mt_exact_map(), [&](const mtcube& cube) {
    for (int m = 0; m < 15; ++m) slot[m] = cube.fvals[m];
  });
}

void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas) {
  if (*devareas != nullptr) {
    cudaFree(*devareas);
    *devareas = nullptr;
  }
  util::delete_host_array(hostareas);
}

int mt_area_pass(marchingtet_pars pars, const mt_kernel_set& kernels, float* area) {
  *area = 0.0f;
  if (gpu_ready("marchingtets_area_gpu") != kelcu_success) return kelcu_failure;
  mt_launch_shape shape;
  if (!mt_launch_shape_or_report(pars, "marchingtets_area_gpu", &shape)) return kelcu_failure;
  const long n = shape.total;

  device_buffer<float> devareas(n);
  util::host_array<float> hostareas(n);
  if (!devareas.ok() || hostareas.data == nullptr) {
    util::print_message("marchingtets_gpu error: failed to allocate counting buffers\n");
    return kelcu_failure;
  }

  // A failed kernel leaves slots that it never finished: the pass reports
  // the failure and returns 0, never their sum.
  const mt_stop_watch watch;
  const cudaError_t err = mt_run_area(kernels, pars, shape, devareas.data());
  if (watch.stopped()) return mt_cancelled;  // the slots hold part of the grid
  if (err != cudaSuccess) {
    util::print_message("marchingtets_gpu_areacount error: %s\n", cudaGetErrorString(err));
    return kelcu_failure;
  }
  if (copy_to_host(hostareas.data, devareas) != kelcu_success) {
    util::print_message("marchingtets_gpu error: failed to copy the partial areas back\n");
    return kelcu_failure;
  }
  float sum = 0.0f;
  for (long t = 0; t < n; ++t) sum += hostareas.data[t];
  *area = sum;
  return kelcu_success;
}

int marchingtets_area_gpu_checked(marchingtet_pars pars, float* area) {
  return mt_area_pass(pars, mt_standard_kernels(), area);
}

float marchingtets_area_gpu(marchingtet_pars pars) {
  float area = 0.0f;
  marchingtets_area_gpu_checked(pars, &area);
  return area;
}

void mt_debug1(float* hostbuffer, float* devbuffer, int nblocks, int nthreads) {
  const long long floats = static_cast<long long>(nblocks) * static_cast<long long>(nthreads);
  if (floats > 0) {
    cudaMemcpy(hostbuffer, devbuffer, static_cast<size_t>(floats) * sizeof(float), cudaMemcpyDeviceToHost);
  }
  // The print loop runs over the 32-bit product, as the buffer is indexed with ints.
  const int count = static_cast<int>(static_cast<unsigned int>(nblocks) * static_cast<unsigned int>(nthreads));
  for (int i = 0; i < count; ++i)
    util::print_message("debug buffer [%d]: %1.3f\n", i, static_cast<double>(hostbuffer[i]));
}

}  // namespace fractallevelset
}  // namespace ruvidez
