// Kernel launch, written once for both backends:
//
//   ruvidez::launch(kernel, blocks, threads)(args...);
//
// launches a one-dimensional grid of `blocks` x `threads` on the default
// stream with no dynamic shared memory. Like the CUDA runtime, a launch is
// asynchronous from the caller's view and reports a refused configuration
// through cudaGetLastError. A shape outside 1 ... 2^31 - 1 blocks and
// 1 ... 1024 threads is refused on both backends with
// cudaErrorInvalidConfiguration and runs nothing (it is never narrowed into
// some other, valid shape).
//
//   const cudaError_t err = ruvidez::launch_checked(kernel, blocks, threads)(args...);
//
// is the launch as host code uses it: launch, cudaDeviceSynchronize, then
// take_last_error (util/gpu_state.hpp), which reads and clears the error
// of the launch or of the kernel and notices a sticky one (a lost context).
// The result is cudaSuccess or that error, for the caller to report in its own
// words; nothing of it stays pending.
//
// One limit only a GPU checks: a block's threads share its registers (64K
// 32-bit registers on every architecture the library is built for), so a
// launch of T threads a block whose kernel needs R registers a thread is
// refused (cudaErrorLaunchOutOfResources) when T * R exceeds them. The
// mesher's kernels use up to 88 registers on sm_75, 80-82 on sm_80 to sm_90
// and up to 96 on sm_100 and sm_120 (the fill kernels; tools/gpu/kernel_resources),
// so their 256 threads a block need up to 24.6K; a kernel launched with 1024
// threads a block must stay at 64 or below. The kernels that are only
// launched with 256 threads a block are compiled for that size
// (RUVIDEZ_MT_KERNEL, levelset/grid.hpp), so ptxas itself holds
// them within it. The stand-in does not model registers.
#pragma once

#include <utility>

#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#if !defined(RUVIDEZ_BACKEND_CUDA)
#include "cuda_standin/launch.hpp"
#endif

namespace ruvidez {

constexpr long long max_launch_blocks = 2147483647LL;
constexpr long long max_launch_threads = 1024;

template <class... Params>
struct kernel_launch {
  void (*kernel)(Params...);
  long long blocks;
  long long threads;

  template <class... Args>
  void operator()(Args&&... args) const {
#if defined(RUVIDEZ_BACKEND_CUDA)
    if (blocks < 1 || blocks > max_launch_blocks || threads < 1 || threads > max_launch_threads) {
      // The runtime refuses an empty grid itself, so the error is recorded
      // where cudaGetLastError finds it, and nothing runs.
      kernel<<<0u, 0u>>>(std::forward<Args>(args)...);
      return;
    }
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
    return take_last_error();
  }
};

template <class... Params>
checked_kernel_launch<Params...> launch_checked(void (*kernel)(Params...), long long blocks, long long threads) {
  return {{kernel, blocks, threads}};
}

}  // namespace ruvidez
