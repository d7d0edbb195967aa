#include "util/kelcu_cudafunctions.hpp"

#include <cstdio>

#include "util/messages.hpp"

namespace ruvidez {

int cuda_errortrap(const char* label) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return 0;
  cuda_errorreport(label, err);
  return 1;
}

void cuda_errorreport(const char* label, cudaError_t err) {
  util::print_message("%s :%s\n", label, cudaGetErrorString(err));
}

bool gpu_device_present() {
  int count = 0;
  const cudaError_t err = cudaGetDeviceCount(&count);
  if (err != cudaSuccess) {
    cudaGetLastError();  // a missing device is an answer here, not a pending error
    return false;
  }
  return count > 0;
}

}  // namespace ruvidez
