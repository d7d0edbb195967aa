// Kernel launch on the runtime stand-in.
//
// launch_kernel(kernel, blocks, threads, args...) converts the arguments to
// the kernel's parameter types once, as the runtime copies parameters at
// launch, then runs every GPU thread of the grid as kernel(copy of params...).
// A grid that the hardware would refuse (no blocks, or not 1..1024 threads a
// block) records cudaErrorInvalidConfiguration and runs nothing; so does a
// launch that the device does not admit (a lost context, a missing kernel
// image or an injected fault, detail/fault_injection.hpp), with its error.
// Registers are not modelled: a GPU also refuses a block whose threads need
// more registers than it has (util/launch.hpp), the stand-in does not.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "cuda_standin/cuda_standin.hpp"

namespace cuda_standin {

// The stand-in's processors: a pool of worker threads (the launching thread
// is one of them) that runs the blocks of a launch. Blocks are handed out one
// at a time from a shared counter; our kernels use no shared memory, barriers
// or atomics, so a worker runs a block's threads as a plain loop, each to
// completion. One grid runs at a time.
using block_function = void (*)(void* context, unsigned int block);

// Runs body(context, b) for every b in [0, blocks) on the pool and returns
// when all are done. Host code that computes a kernel's outputs by other
// means (the mesher's host engine) spreads its work over the same threads.
void run_blocks(unsigned int blocks, block_function body, void* context);

// Number of threads that run blocks (workers plus the launching thread).
// RUVIDEZ_HOST_THREADS sets the number asked for (default: the processors the
// process may run on, sched_getaffinity);
// this is how many the platform granted, at least 1 (worker_pool.cpp).
int pool_size();

// The calling thread's place in the pool: 1 ... pool_size() - 1 for the
// worker threads, 0 for any other thread (the one that launches). Each
// worker keeps its place for the life of the pool, so host code that shares
// out its work may use it to give a thread the same part of its data from
// one launch to the next.
int pool_member();

constexpr int max_threads_per_block = 1024;
constexpr long long max_blocks = 2147483647LL;

// cudaSuccess when a launch may run; otherwise records and returns why not.
cudaError_t admit_launch();

// Adds a launch's GPU threads to launched_threads().
void count_launched_threads(unsigned long long threads);

// Sets the built-in indices for one block; called by the pool before a block runs.
void enter_block(unsigned int block, unsigned int blocks, unsigned int threads);
void leave_block();

template <class Kernel, class Params>
struct grid_launch {
  Kernel kernel;
  const Params* params;
  unsigned int blocks;
  unsigned int threads;

  static void run_block(void* context, unsigned int block) {
    auto* self = static_cast<grid_launch*>(context);
    enter_block(block, self->blocks, self->threads);
    for (unsigned int t = 0; t < self->threads; ++t) {
      threadIdx.x = t;
      std::apply(self->kernel, *self->params);
    }
    leave_block();
  }
};

template <class... Params, class... Args>
void launch_kernel(void (*kernel)(Params...), long long blocks, long long threads, Args&&... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
  if (blocks < 1 || blocks > max_blocks || threads < 1 || threads > max_threads_per_block) {
    set_last_error(cudaErrorInvalidConfiguration);
    return;
  }
  if (admit_launch() != cudaSuccess) return;
  count_launched_threads(static_cast<unsigned long long>(blocks) * static_cast<unsigned long long>(threads));
  using param_tuple = std::tuple<std::decay_t<Params>...>;
  const param_tuple params(std::forward<Args>(args)...);
  grid_launch<void (*)(Params...), param_tuple> grid{kernel, &params, static_cast<unsigned int>(blocks),
                                                     static_cast<unsigned int>(threads)};
  run_blocks(grid.blocks, &decltype(grid)::run_block, &grid);
}

}  // namespace cuda_standin
