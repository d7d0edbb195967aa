// Kernel launch, written once for both backends:
//
//   ruvidez::launch(kernel, blocks, threads)(args...);
//
// launches a one-dimensional grid of `blocks` x `threads` on the default
// stream with no dynamic shared memory. Like the CUDA runtime, a launch is
// asynchronous from the caller's view and reports a refused configuration
// through cudaGetLastError.
//
//   const cudaError_t err = ruvidez::launch_checked(kernel, blocks, threads)(args...);
//
// is the launch as host code uses it: launch, cudaDeviceSynchronize, then
// cudaGetLastError, which reads and clears the error of the launch or of the
// kernel. The result is cudaSuccess or that error, for the caller to report
// in its own words; nothing of it stays pending.
#pragma once

#include <utility>

#include "util/kelcu_cuda.hpp"
#if !defined(RUVIDEZ_BACKEND_CUDA)
#include "cuda_standin/launch.hpp"
#endif

namespace ruvidez {

template <class... Params>
struct kernel_launch {
  void (*kernel)(Params...);
  long long blocks;
  long long threads;

  template <class... Args>
  void operator()(Args&&... args) const {
#if defined(RUVIDEZ_BACKEND_CUDA)
    kernel<<<static_cast<unsigned int>(blocks), static_cast<unsigned int>(threads)>>>(std::forward<Args>(args)...);
#else
    cuda_standin::launch_kernel(kernel, blocks, threads, std::forward<Args>(args)...);
#endif
  }
};

template <class... Params>
kernel_launch<Params...> launch(void (*kernel)(Params...), long long blocks, long long threads) {
  return {kernel, blocks, threads};
}

template <class... Params>
struct checked_kernel_launch {
  kernel_launch<Params...> plain;

  template <class... Args>
  cudaError_t operator()(Args&&... args) const {
    plain(std::forward<Args>(args)...);
    cudaDeviceSynchronize();
    return cudaGetLastError();
  }
};

template <class... Params>
checked_kernel_launch<Params...> launch_checked(void (*kernel)(Params...), long long blocks, long long threads) {
  return {{kernel, blocks, threads}};
}

}  // namespace ruvidez
