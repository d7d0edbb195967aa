// The stand-in's single device, number 0, and the built-in indices of the
// GPU thread a worker is running.
#include "cuda_standin/cuda_standin.hpp"
#include "cuda_standin/launch.hpp"

namespace {
thread_local bool running_kernel = false;
}

namespace cuda_standin {

void enter_block(unsigned int block, unsigned int blocks, unsigned int threads) {
  blockIdx = {block, 0, 0};
  threadIdx = {0, 0, 0};
  blockDim = dim3(threads, 1, 1);
  gridDim = dim3(blocks, 1, 1);
  running_kernel = true;
}

void leave_block() {
  running_kernel = false;
  blockIdx = {0, 0, 0};
  threadIdx = {0, 0, 0};
  blockDim = dim3(1, 1, 1);
  gridDim = dim3(1, 1, 1);
}

bool in_kernel() { return running_kernel; }

}  // namespace cuda_standin

cudaError_t cudaDeviceSynchronize() {
  // Launches finish before they return, so there is never outstanding work.
  return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) {
    cuda_standin::set_last_error(cudaErrorInvalidValue);
    return cudaErrorInvalidValue;
  }
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) {
    cuda_standin::set_last_error(cudaErrorInvalidValue);
    return cudaErrorInvalidValue;
  }
  *device = 0;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (device != 0) {
    cuda_standin::set_last_error(cudaErrorInvalidDevice);
    return cudaErrorInvalidDevice;
  }
  return cudaSuccess;
}
