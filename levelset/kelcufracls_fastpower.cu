// Kernels and passes of the fast power map (kelcufracls_fastpower.hpp).
//
// The kernels are those of the standard passes with mt_eval_function_fastpower
// in place of mtcube::eval_function; the passes follow marchingtets_area_gpu
// and marchingtets_gpu_checked step for step (buffers, messages, statuses),
// so a program switches maps without seeing any other difference.
#include <cstdio>

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_meshpass.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_defs.hpp"
#include "util/kelcu_hostalloc.hpp"
#include "util/kelcu_launch.hpp"

namespace ruvidez {
namespace fractallevelset {

RUVIDEZ_KERNEL void marchingtets_gpu_areacount_fastpower(marchingtet_pars pars, float* partialareas) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  const long cells = static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz);
  mtcube cube;
  float area = 0.0f;
  for (long I = t; I < cells; I += stride) {
    mtgetcube(pars, I, cube);
    mt_eval_function_fastpower(cube, pars.fpars);
    area = area + cube.count_triarea();
  }
  partialareas[t] = area;
}

RUVIDEZ_KERNEL void marchingtets_gpu_tricount_fastpower(marchingtet_pars pars, int* counts) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  const long cells = static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz);
  mtcube cube;
  int count = 0;
  for (long I = t; I < cells; I += stride) {
    mtgetcube(pars, I, cube);
    mt_eval_function_fastpower(cube, pars.fpars);
    count += cube.count_triangles();
  }
  counts[t] = count;
}

RUVIDEZ_KERNEL void marchingtets_gpu_meshfill_fastpower(marchingtet_pars pars, const long* offsets, float* triangles) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  const long cells = static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz);
  long o = offsets[t];
  mtcube cube;
  for (long I = t; I < cells; I += stride) {
    mtgetcube(pars, I, cube);
    mt_eval_function_fastpower(cube, pars.fpars);
    cube.fill_trianglebuffer(triangles, o);
  }
}

float marchingtets_area_gpu_fastpower(marchingtet_pars pars) {
  float* hostareas = nullptr;
  float* devareas = nullptr;
  mt_launch_shape shape;
  if (!mt_launch_shape_or_report(pars, "marchingtets_area_gpu", &shape)) return 0.0f;
  const long n = shape.total;

  cudaMalloc(reinterpret_cast<void**>(&devareas), static_cast<size_t>(n) * sizeof(float));
  hostareas = util::new_host_array<float>(n);
  if (devareas == nullptr || hostareas == nullptr) {
    std::printf("marchingtets_gpu error: failed to allocate counting buffers\n");
    cudaGetLastError();  // reported here; must not resurface as a later kernel's error
    marchingtets_area_gpu_cleanup(&hostareas, &devareas);
    return 0.0f;
  }

  launch(marchingtets_gpu_areacount_fastpower, shape.nblocks, shape.nthreads)(pars, devareas);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("marchingtets_gpu_areacount error: %s\n", cudaGetErrorString(err));

  cudaMemcpy(hostareas, devareas, static_cast<size_t>(n) * sizeof(float), cudaMemcpyDeviceToHost);
  float sum = 0.0f;
  for (long t = 0; t < n; ++t) sum += hostareas[t];
  marchingtets_area_gpu_cleanup(&hostareas, &devareas);
  return sum;
}

namespace {

struct meshpass_buffers {
  int* devcounts = nullptr;
  int* hostcounts = nullptr;
  float* devtriangles = nullptr;
  long* devoffsets = nullptr;
  long* hostoffsets = nullptr;

  ~meshpass_buffers() { marchingtets_gpu_cleanup(&devcounts, &hostcounts, &devtriangles, &devoffsets, &hostoffsets); }
};

int fail_with(const char* line) {
  std::printf("%s\n", line);
  cudaGetLastError();
  return kelcu_failure;
}

}  // namespace

int marchingtets_gpu_checked_fastpower(marchingtet_pars pars, bagoftriangles* bag) {
  meshpass_buffers b;
  mt_launch_shape shape;
  if (!mt_launch_shape_or_report(pars, "marchingtets_gpu", &shape)) return kelcu_failure;
  const long n = shape.total;

  cudaMalloc(reinterpret_cast<void**>(&b.devcounts), static_cast<size_t>(n) * sizeof(int));
  b.hostcounts = util::new_host_array<int>(n);
  cudaMalloc(reinterpret_cast<void**>(&b.devoffsets), static_cast<size_t>(n) * sizeof(long));
  b.hostoffsets = util::new_host_array<long>(n);
  if (b.devcounts == nullptr || b.hostcounts == nullptr) {
    return fail_with("marchingtets_gpu error: failed to allocate counting buffers");
  }
  if (b.devoffsets == nullptr || b.hostoffsets == nullptr) {
    return fail_with("marchingtets_gpu error: failed to allocate offset buffers; the bag is unchanged");
  }

  std::printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", shape.nblocks, shape.nthreads);
  launch(marchingtets_gpu_tricount_fastpower, shape.nblocks, shape.nthreads)(pars, b.devcounts);
  cudaDeviceSynchronize();
  cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) {
    std::printf("marchingtets_gpu_tricount error: %s\n", cudaGetErrorString(err));
    return kelcu_failure;
  }

  const long total = mt_count_tris_and_accum_offset(b.hostcounts, b.devcounts, b.hostoffsets, b.devoffsets,
                                                    shape.nblocks, shape.nthreads);
  if (total < 0) {
    return fail_with("marchingtets_gpu error: failed to copy the triangle counts or offsets; the bag is unchanged");
  }
  std::printf("marchingtets_gpu: triangle count = %ld\n", total);
  if (!mt_mesh_fits_bag(total)) {
    std::printf("marchingtets_gpu error: %ld triangles exceed the %ld a bag can hold; the bag is unchanged\n", total,
                mt_max_bag_triangles);
    return kelcu_failure;
  }

  const long floats = 9 * total;
  const size_t bytes = static_cast<size_t>(floats) * sizeof(float);
  if (total > 0) {
    cudaMalloc(reinterpret_cast<void**>(&b.devtriangles), bytes);
    if (b.devtriangles == nullptr) {
      return fail_with("marchingtets_gpu error: failed to allocate the triangle buffer; the bag is unchanged");
    }
  }
  const int m = static_cast<int>(floats);
  if (m != bag->trianglebuffer.length && bag->trianglebuffer.resize(m) != kelcu_success) {
    return fail_with("marchingtets_gpu error: failed to allocate the triangle buffer; the bag is unchanged");
  }
  if (total == 0) return kelcu_success;

  int status = kelcu_success;
  launch(marchingtets_gpu_meshfill_fastpower, shape.nblocks, shape.nthreads)(pars, b.devoffsets, b.devtriangles);
  cudaDeviceSynchronize();
  err = cudaGetLastError();
  if (err != cudaSuccess) {
    std::printf("marchingtets_gpu_meshfill error: %s\n", cudaGetErrorString(err));
    status = kelcu_failure;
  }
  if (cudaMemcpy(bag->trianglebuffer.data, b.devtriangles, bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
    bag->trianglebuffer.resize(0);
    return fail_with("marchingtets_gpu error: failed to copy the triangles back; the bag is empty");
  }
  return status;
}

}  // namespace fractallevelset
}  // namespace ruvidez
