// The stand-in's worker pool: runs the blocks of one kernel launch in parallel.
//
// Blocks are handed out one at a time from a shared counter; the launching
// thread works too. Our kernels use no shared memory, barriers or atomics, so
// a worker runs a block's threads as a plain loop, each to completion.
// Launches are serialised: one grid runs at a time.
#pragma once

namespace cuda_standin {

using block_function = void (*)(void* context, unsigned int block);

// Runs body(context, b) for every b in [0, blocks) on the pool and returns when all are done.
void run_blocks(unsigned int blocks, block_function body, void* context);

// Number of threads that run blocks (workers plus the launching thread).
// Defaults to the machine's hardware threads; RUVIDEZ_HOST_THREADS overrides it.
int pool_size();

}  // namespace cuda_standin
