// Error model of the runtime stand-in: one last-error slot per host thread,
// set by a failing call or a refused launch, returned and reset by
// cudaGetLastError; and the context's sticky error, which nothing resets.
#include <atomic>

#include "cuda_standin/cuda_standin.hpp"
#include "cuda_standin/detail/context.hpp"
#include "cuda_standin/detail/fault_injection.hpp"

namespace {
// Private to each host thread: an error recorded on one thread is not seen by cudaGetLastError on
// another.
thread_local cudaError_t last_error = cudaSuccess;
// Shared by the whole process, so a context lost on one thread fails calls on the others; atomic
// because they read it without a lock.
std::atomic<int> sticky_error{cudaSuccess};
}  // namespace

namespace cuda_standin {

void set_last_error(cudaError_t error) { last_error = error; }

cudaError_t context_error() { return static_cast<cudaError_t>(sticky_error.load()); }

namespace detail {
// Also fills the calling thread's slot, which is why admit_launch can return a sticky fault
// without recording it separately. Passing cudaSuccess leaves the slot as it was.
void set_context_error(cudaError_t error) {
  sticky_error.store(error);
  if (error != cudaSuccess) last_error = error;
}
}  // namespace detail

void clear_fault_injection() {
  detail::clear_memory_faults();
  detail::clear_device_faults();
  detail::set_context_error(cudaSuccess);
  // Resets the calling thread's slot only; an error pending on another thread stays there until
  // that thread reads it.
  last_error = cudaSuccess;
}

}  // namespace cuda_standin

cudaError_t cudaGetLastError() {
  const cudaError_t sticky = cuda_standin::context_error();
  // Returns before the slot is touched. A refused launch reads as 701 and then 0, whereas a sticky
  // 719 reads as 719 on every call.
  if (sticky != cudaSuccess) return sticky;
  const cudaError_t e = last_error;
  last_error = cudaSuccess;
  return e;
}

// Same precedence as cudaGetLastError, but the slot keeps its error for the next reader.
cudaError_t cudaPeekAtLastError() {
  const cudaError_t sticky = cuda_standin::context_error();
  return sticky != cudaSuccess ? sticky : last_error;
}

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument (host stand-in)";
    case cudaErrorMemoryAllocation: return "out of device memory (host stand-in)";
    case cudaErrorInitializationError: return "initialization error (host stand-in)";
    case cudaErrorInvalidConfiguration: return "invalid launch configuration (host stand-in)";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction (host stand-in)";
    case cudaErrorInsufficientDriver:
      return "CUDA driver version is insufficient for CUDA runtime version (host stand-in)";
    case cudaErrorInvalidDevice: return "invalid device ordinal (host stand-in)";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer (host stand-in)";
    case cudaErrorInvalidDeviceFunction: return "invalid device function (host stand-in)";
    case cudaErrorNoDevice: return "no device (host stand-in)";
    case cudaErrorNoKernelImageForDevice: return "no kernel image is available for the device (host stand-in)";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch (host stand-in)";
    case cudaErrorLaunchFailure: return "unspecified launch failure (host stand-in)";
  }
  // Reached by a value that matches no enumerator, such as an int cast to cudaError_t, so the
  // result is never null.
  return "unrecognized error code (host stand-in)";
}
