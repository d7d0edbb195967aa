// Test hook of the runtime stand-in: makes a chosen device allocation fail.
//
// fail_device_allocation(k) arms the hook: counting from the next call, the
// k-th cudaMalloc (k = 1 is the very next one) returns cudaErrorMemoryAllocation
// and leaves a null pointer, as a full GPU would; later calls succeed again.
// k <= 0 disarms it. Tests use it to walk every "failed to allocate" path.
// fail_device_copy(k) does the same for the k-th next cudaMemcpy, which
// returns cudaErrorInvalidValue and copies nothing. clear_fault_injection
// disarms both. The hooks are process-wide and meant for single-threaded test code.
#pragma once

namespace cuda_standin {

void fail_device_allocation(int k);
void fail_device_copy(int k);
void clear_fault_injection();

}  // namespace cuda_standin
