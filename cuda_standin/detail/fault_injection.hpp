// Test hooks of the runtime stand-in: failures a GPU can have, on demand.
//
// fail_device_allocation(k) arms the hook: counting from the next call, the
// k-th cudaMalloc (k = 1 is the very next one) returns cudaErrorMemoryAllocation
// and leaves a null pointer, as a full GPU would; later calls succeed again.
// k <= 0 disarms it. Tests use it to walk every "failed to allocate" path.
// fail_device_copy(k) does the same for the k-th next cudaMemcpy, which
// returns cudaErrorInvalidValue and copies nothing.
//
// fail_kernel(k, sticky): the k-th next kernel launch runs no thread, so its
// outputs stay as they were. Not sticky, the launch is refused with
// cudaErrorLaunchOutOfResources (as a GPU refuses a block that needs more
// registers than it has), which cudaGetLastError reads once. Sticky, the
// kernel faults (cudaErrorLaunchFailure, as an illegal address or a watchdog
// kill does) and the context is lost: the error is never reset and every
// later synchronisation, allocation, copy and launch fails with it.
//
// lack_kernel_image(major, minor): the device reports compute capability
// major.minor and the build has no code for it: cudaFuncGetAttributes and
// every launch fail with cudaErrorNoKernelImageForDevice.
//
// old_driver(version): the installed driver serves CUDA `version` (1000 *
// major + 10 * minor) only, older than the runtime, or there is no driver at
// all (version 0, as on a machine without a GPU): as the real runtime then
// cannot start, every call from the first on - cudaGetDeviceCount included,
// and every cudaGetLastError - fails with cudaErrorInsufficientDriver;
// cudaDriverGetVersion still answers.
//
// set_device_allocation_gate(gate) is for a test program that numbers every
// allocation of the process, host and device, in one sequence: each
// cudaMalloc that allocates (not one of 0 bytes) asks gate() first, from
// whichever thread calls it, and fails as above when it answers true. A null
// gate removes it; clear_fault_injection leaves it in place.
//
// clear_fault_injection disarms every hook and gives a fresh context (as
// cudaDeviceReset would). The hooks are process-wide and meant for
// single-threaded test code.
#pragma once

namespace cuda_standin {

using allocation_gate = bool (*)();

void fail_device_allocation(int k);
void fail_device_copy(int k);
void set_device_allocation_gate(allocation_gate gate);
void fail_kernel(int k, bool sticky);
void lack_kernel_image(int major, int minor);
void old_driver(int version);
void clear_fault_injection();

}  // namespace cuda_standin
