// Every allocation of this test program, host and device, numbered in one
// sequence, so that a loop can make exactly the k-th one fail.
//
// allocation_sequence.cpp replaces the global operator new and delete (all
// their forms: plain and array, nothrow, aligned, sized) and plugs the same
// count into the library's two other allocators: the runtime stand-in's
// cudaMalloc (device memory, host backend only) and util::host_malloc /
// host_realloc (the buffers callers release with std::free). While the
// sequence is armed, each allocation on any thread takes the next number;
// number k fails as exhausted memory does (a throwing operator new throws
// std::bad_alloc, a nothrow one returns null, cudaMalloc returns
// cudaErrorMemoryAllocation, host_malloc null), and the rest succeed; or,
// armed to run out, number k and every one after it fail, as when memory is
// gone for good (which also fails what a failure path itself allocates).
//
// Every block from operator new carries a header with the arming it was
// allocated under, so that a loop can ask how many blocks of the last arming
// are still alive once the operation and everything it made are gone.
#pragma once

namespace alloc_faults {

struct armed_run {
  bool fired = false;  // allocation k came, and failed
  long host = 0;       // allocations numbered while armed: operator new and host_malloc
  long device = 0;     // and cudaMalloc
  bool threw = false;  // an exception left the operation (set by run_armed)
  long total() const { return host + device; }
};

// Starts numbering from 1; allocation k fails (k = 0: none does), and with
// run_out every allocation after it too.
void arm(long k, bool run_out = false);
// Stops numbering and says what came since arm.
armed_run disarm();

// Blocks of the last arming that are still allocated.
long live_blocks_of_last_arming();

// Whether device allocations are in the sequence (the host backend's stand-in).
bool device_allocations_numbered();

}  // namespace alloc_faults
