// Launch frame of the mesher's kernels, the area pass and the debug kernel.
#include <climits>
#include <cstdio>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kelcufracls_threadwalk.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_defs.hpp"
#include "util/kelcu_hostalloc.hpp"
#include "util/kelcu_launch.hpp"

namespace ruvidez {
namespace fractallevelset {

bool mt_launch_shape_for(const marchingtet_pars& pars, mt_launch_shape* shape) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  if (plane > INT_MAX || plane < INT_MIN) return false;
  const long cells = plane * static_cast<long>(pars.nz);
  const long quotient = ((cells / 256) + 1) / 16;
  if (quotient + 1 > INT_MAX / mt_threads_per_block) return false;
  shape->cells = cells;
  shape->nblocks = static_cast<int>(quotient) + 1;
  shape->nthreads = mt_threads_per_block;
  shape->total = shape->nblocks * mt_threads_per_block;
  return true;
}

bool mt_launch_shape_or_report(const marchingtet_pars& pars, const char* pass, mt_launch_shape* shape) {
  if (mt_launch_shape_for(pars, shape)) return true;
  std::printf("%s error: grid of %d x %d x %d cells is too large (thread count or nx*ny exceeds a 32-bit int)\n", pass,
              pars.nx, pars.ny, pars.nz);
  return false;
}

RUVIDEZ_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* partialareas) {
  mt_areacount_thread(pars, partialareas, mt_exact_map());
}

RUVIDEZ_KERNEL void marchingtets_gpu_debug(marchingtet_pars pars, float* debugbuffer) {
  float* slot = debugbuffer + 15L * mt_thread_number();
  for (int m = 0; m < 15; ++m) slot[m] = 0.0f;
  mt_walk_thread_cells(pars, mt_exact_map(), [&](const mtcube& cube) {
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

int mt_area_pass(marchingtet_pars pars, mt_area_kernel kernel, float* area) {
  *area = 0.0f;
  float* hostareas = nullptr;
  float* devareas = nullptr;
  mt_launch_shape shape;
  if (!mt_launch_shape_or_report(pars, "marchingtets_area_gpu", &shape)) return kelcu_failure;
  const long n = shape.total;

  cudaMalloc(reinterpret_cast<void**>(&devareas), static_cast<size_t>(n) * sizeof(float));
  hostareas = util::new_host_array<float>(n);
  if (devareas == nullptr || hostareas == nullptr) {
    std::printf("marchingtets_gpu error: failed to allocate counting buffers\n");
    cudaGetLastError();  // reported here; must not resurface as a later kernel's error
    marchingtets_area_gpu_cleanup(&hostareas, &devareas);
    return kelcu_failure;
  }

  int status = kelcu_success;
  launch(kernel, shape.nblocks, shape.nthreads)(pars, devareas);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    std::printf("marchingtets_gpu_areacount error: %s\n", cudaGetErrorString(err));
    status = kelcu_failure;
  }

  if (cudaMemcpy(hostareas, devareas, static_cast<size_t>(n) * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess) {
    cudaGetLastError();
    status = kelcu_failure;
  }
  float sum = 0.0f;
  for (long t = 0; t < n; ++t) sum += hostareas[t];
  marchingtets_area_gpu_cleanup(&hostareas, &devareas);
  *area = sum;
  return status;
}

int marchingtets_area_gpu_checked(marchingtet_pars pars, float* area) {
  return mt_area_pass(pars, marchingtets_gpu_areacount, area);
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
  for (int i = 0; i < count; ++i) std::printf("debug buffer [%d]: %1.3f\n", i, static_cast<double>(hostbuffer[i]));
}

}  // namespace fractallevelset
}  // namespace ruvidez
