// The GPU's readiness for the library's kernels (gpu_state.hpp).
//
// The reasons are formed in fixed buffers: gpu_ready runs at the start of
// every pass, also when memory has run out, and must neither allocate nor
// throw. Only the string form of gpu_unusable_reason, for programs, allocates.
#include "util/gpu_state.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "util/defs.hpp"
#include "util/host_device.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace {

// The kernel whose attributes tell whether the build has code for the
// device. Every device file of the library is compiled for the same
// architectures, so one kernel answers for all.
RUVIDEZ_KERNEL void gpu_probe_kf() {}

std::atomic<int> lost_error{cudaSuccess};

// One line that says why the kernels cannot run; empty when they can. Its
// size is that of the buffers callers keep it in (chunk_pass.hpp).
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

// Errors of a runtime that cannot start (no driver, one too old, no device).
// The runtime may report them at every call, so a second read finds them
// again; they are not a lost context, which needs a device that once worked.
bool startup_error(cudaError_t err) {
  return err == cudaErrorInsufficientDriver || err == cudaErrorNoDevice || err == cudaErrorInitializationError;
}

// The oldest compute capability (x 10) that a CUDA toolkit of this major
// version can build code for: CUDA 13 dropped everything below Turing (7.5),
// CUDA 12 builds from Maxwell (5.0) on.
int oldest_buildable(int runtime_major) { return runtime_major >= 13 ? 75 : runtime_major == 12 ? 50 : 35; }

// The oldest NVIDIA driver a runtime of this major version starts on, or 0 when not known here.
int oldest_driver(int runtime_major) { return runtime_major >= 13 ? 580 : runtime_major == 12 ? 525 : 0; }

// Why the runtime finds no device to run on (err from cudaGetDeviceCount).
reason_line device_reason(cudaError_t err) {
  reason_line r;
  if (err == cudaSuccess || err == cudaErrorNoDevice) {
    std::snprintf(r.text, sizeof r.text, "no GPU device present");
    return r;
  }
  if (err != cudaErrorInsufficientDriver) {
    std::snprintf(r.text, sizeof r.text, "the GPU runtime cannot start (%s)", error_text(err));
    return r;
  }
  int driver = 0;
  int runtime = 0;
  if (cudaDriverGetVersion(&driver) != cudaSuccess) driver = 0;
  if (cudaRuntimeGetVersion(&runtime) != cudaSuccess) runtime = 0;
  cudaGetLastError();  // a version query that failed is part of the same answer
  const int major = runtime / 1000;
  const int minor = runtime % 1000 / 10;
  char advice[64];
  if (oldest_driver(major) > 0) {
    std::snprintf(advice, sizeof advice, "NVIDIA driver %d or newer", oldest_driver(major));
  } else {
    std::snprintf(advice, sizeof advice, "a newer NVIDIA driver");
  }
  // The runtime says the same when there is no driver at all (no GPU either, as a rule).
  if (driver <= 0) {
    std::snprintf(r.text, sizeof r.text,
                  "no NVIDIA driver is installed (%s); a GPU needs %s for this build's CUDA %d.%d", error_text(err),
                  advice, major, minor);
    return r;
  }
  std::snprintf(r.text, sizeof r.text,
                "the NVIDIA driver is too old for this build (%s): it serves CUDA %d.%d, the build needs CUDA %d.%d; "
                "install %s",
                error_text(err), driver / 1000, driver % 1000 / 10, major, minor, advice);
  return r;
}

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
    int runtime = 0;
    if (cudaRuntimeGetVersion(&runtime) != cudaSuccess) {
      take_last_error();
      runtime = 0;
    }
    const int oldest = oldest_buildable(runtime / 1000);
    if (10 * major + minor < oldest) {
      std::snprintf(r.text, sizeof r.text,
                    "this build has no code for compute capability %d.%d, and CUDA %d.%d cannot build code below "
                    "%d.%d; build with a CUDA toolkit that still supports it and -DCMAKE_CUDA_ARCHITECTURES=%d%d",
                    major, minor, runtime / 1000, runtime % 1000 / 10, oldest / 10, oldest % 10, major, minor);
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
  int count = 0;
  const cudaError_t present = cudaGetDeviceCount(&count);
  if (present != cudaSuccess || count < 1) {
    // Read, not taken: this answer is never a lost context (startup_error).
    cudaGetLastError();
    return device_reason(present);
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
  if (err != cudaSuccess && !startup_error(err) && cudaGetLastError() != cudaSuccess) {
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
