// The GPU's readiness for the library's kernels (kelcu_gpustate.hpp).
//
// The reasons are formed in fixed buffers: gpu_ready runs at the start of
// every pass, also when memory has run out, and must neither allocate nor
// throw. Only the string form of gpu_unusable_reason, for programs, allocates.
#include "util/kelcu_gpustate.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "util/kelcu_defs.hpp"
#include "util/kelcu_hostdevice.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace {

// The kernel whose attributes tell whether the build has code for the
// device. Every device file of the library is compiled for the same
// architectures, so one kernel answers for all.
RUVIDEZ_KERNEL void gpu_probe_kf() {}

std::atomic<int> lost_error{cudaSuccess};

// One line that says why the kernels cannot run; empty when they can.
struct reason_line {
  char text[224] = "";
  bool empty() const { return text[0] == '\0'; }
};

struct code_check {
  std::mutex lock;
  int device = -1;     // the device last checked; -1: none yet
  reason_line reason;  // empty: the build has code for it
};

code_check& checked() {
  static code_check c;
  return c;
}

const char* error_text(cudaError_t err) { return cudaGetErrorString(err); }

reason_line lost_reason() {
  reason_line r;
  std::snprintf(r.text, sizeof r.text, "the GPU context is lost (%s); no GPU work can run in this process",
                error_text(static_cast<cudaError_t>(lost_error.load())));
  return r;
}

// Why the build's kernels cannot run on device, or an empty line.
reason_line code_reason(int device) {
  reason_line r;
  cudaFuncAttributes attr;
  const cudaError_t err = cudaFuncGetAttributes(&attr, gpu_probe_kf);
  if (err == cudaSuccess) return r;
  take_last_error();
  if (gpu_context_lost()) return lost_reason();
  if (err == cudaErrorNoKernelImageForDevice || err == cudaErrorInvalidDeviceFunction) {
    int major = 0;
    int minor = 0;
    if (cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device) != cudaSuccess ||
        cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, device) != cudaSuccess) {
      take_last_error();
      std::snprintf(r.text, sizeof r.text, "this build has no code for this GPU (%s)", error_text(err));
      return r;
    }
    std::snprintf(r.text, sizeof r.text,
                  "this build has no code for compute capability %d.%d; rebuild with -DCMAKE_CUDA_ARCHITECTURES=%d%d",
                  major, minor, major, minor);
    return r;
  }
  std::snprintf(r.text, sizeof r.text, "the kernels cannot be loaded on this GPU (%s)", error_text(err));
  return r;
}

reason_line unusable_reason() {
  if (gpu_context_lost()) return lost_reason();
  reason_line r;
  if (!gpu_device_present()) {
    std::snprintf(r.text, sizeof r.text, "no GPU device present");
    return r;
  }
  int device = 0;
  if (cudaGetDevice(&device) != cudaSuccess) {
    std::snprintf(r.text, sizeof r.text, "no GPU device can be selected (%s)", error_text(take_last_error()));
    return r;
  }
  code_check& c = checked();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.device != device) {
    c.reason = code_reason(device);
    c.device = device;
  }
  return c.reason;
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

std::string gpu_unusable_reason() { return unusable_reason().text; }

bool gpu_unusable_reason(char* buffer, size_t size) {
  const reason_line reason = unusable_reason();
  if (size > 0) std::snprintf(buffer, size, "%s", reason.text);
  return !reason.empty();
}

int gpu_ready(const char* pass) {
  const reason_line reason = unusable_reason();
  if (reason.empty()) return kelcu_success;
  util::print_message("%s error: %s\n", pass, reason.text);
  return kelcu_failure;
}

void reset_gpu_state() {
  lost_error.store(cudaSuccess);
  code_check& c = checked();
  std::lock_guard<std::mutex> guard(c.lock);
  c.device = -1;
  c.reason = reason_line();
}

}  // namespace ruvidez
