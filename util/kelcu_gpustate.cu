// The GPU's readiness for the library's kernels (kelcu_gpustate.hpp).
#include "util/kelcu_gpustate.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "util/kelcu_defs.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace {

// The kernel whose attributes tell whether the build has code for the
// device. Every device file of the library is compiled for the same
// architectures, so one kernel answers for all.
RUVIDEZ_KERNEL void gpu_probe_kf() {}

std::atomic<int> lost_error{cudaSuccess};

struct code_check {
  std::mutex lock;
  int device = -1;     // the device last checked; -1: none yet
  std::string reason;  // empty: the build has code for it
};

code_check& checked() {
  static code_check c;
  return c;
}

std::string error_text(cudaError_t err) { return cudaGetErrorString(err); }

std::string lost_reason() {
  return "the GPU context is lost (" + error_text(static_cast<cudaError_t>(lost_error.load())) +
         "); no GPU work can run in this process";
}

// Why the build's kernels cannot run on device, or "".
std::string code_reason(int device) {
  cudaFuncAttributes attr;
  const cudaError_t err = cudaFuncGetAttributes(&attr, gpu_probe_kf);
  if (err == cudaSuccess) return "";
  take_last_error();
  if (gpu_context_lost()) return lost_reason();
  if (err == cudaErrorNoKernelImageForDevice || err == cudaErrorInvalidDeviceFunction) {
    int major = 0;
    int minor = 0;
    if (cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device) != cudaSuccess ||
        cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, device) != cudaSuccess) {
      take_last_error();
      return "this build has no code for this GPU (" + error_text(err) + ")";
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "this build has no code for compute capability %d.%d; rebuild with -DCMAKE_CUDA_ARCHITECTURES=%d%d",
                  major, minor, major, minor);
    return line;
  }
  return "the kernels cannot be loaded on this GPU (" + error_text(err) + ")";
}

}  // namespace

cudaError_t take_last_error() {
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess && cudaGetLastError() != cudaSuccess) {
    int expected = cudaSuccess;
    lost_error.compare_exchange_strong(expected, err);
  }
  return err;
}

bool gpu_context_lost() { return lost_error.load() != cudaSuccess; }

std::string gpu_unusable_reason() {
  if (gpu_context_lost()) return lost_reason();
  if (!gpu_device_present()) return "no GPU device present";
  int device = 0;
  if (cudaGetDevice(&device) != cudaSuccess) {
    return "no GPU device can be selected (" + error_text(take_last_error()) + ")";
  }
  code_check& c = checked();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.device != device) {
    c.reason = code_reason(device);
    c.device = device;
  }
  return c.reason;
}

int gpu_ready(const char* pass) {
  const std::string reason = gpu_unusable_reason();
  if (reason.empty()) return kelcu_success;
  std::printf("%s error: %s\n", pass, reason.c_str());
  return kelcu_failure;
}

void reset_gpu_state() {
  lost_error.store(cudaSuccess);
  code_check& c = checked();
  std::lock_guard<std::mutex> guard(c.lock);
  c.device = -1;
  c.reason.clear();
}

}  // namespace ruvidez
