// Kernel launch, written once for both backends:
//
//   ruvidez::launch(kernel, blocks, threads)(args...);
//
// launches a one-dimensional grid of `blocks` x `threads` on the default
// stream with no dynamic shared memory. Like the CUDA runtime, a launch is
// asynchronous from the caller's view and reports a refused configuration
// through cudaGetLastError; callers synchronise and check as usual.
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

}  // namespace ruvidez
