// Error model of the runtime stand-in: one last-error slot per host thread,
// set by a failing call or a refused launch, returned and reset by cudaGetLastError.
#include "cuda_standin/cuda_standin.hpp"

namespace {
thread_local cudaError_t last_error = cudaSuccess;
}

namespace cuda_standin {
void set_last_error(cudaError_t error) { last_error = error; }
}  // namespace cuda_standin

cudaError_t cudaGetLastError() {
  const cudaError_t e = last_error;
  last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() { return last_error; }

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument (host stand-in)";
    case cudaErrorMemoryAllocation: return "out of device memory (host stand-in)";
    case cudaErrorInvalidConfiguration: return "invalid launch configuration (host stand-in)";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction (host stand-in)";
    case cudaErrorInvalidDevice: return "invalid device ordinal (host stand-in)";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer (host stand-in)";
  }
  return "unrecognized error code (host stand-in)";
}
