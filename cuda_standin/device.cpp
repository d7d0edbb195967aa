// The stand-in's single device, number 0: the built-in indices of the GPU
// thread a worker is running, what the device reports of itself and of a
// kernel, and the injected kernel faults (detail/fault_injection.hpp).
#include <atomic>
#include <mutex>

#include "cuda_standin/cuda_standin.hpp"
#include "cuda_standin/detail/context.hpp"
#include "cuda_standin/detail/fault_injection.hpp"
#include "cuda_standin/launch.hpp"

namespace {

thread_local bool running_kernel = false;
std::atomic<unsigned long long> threads_run{0};

struct device_faults {
  std::mutex lock;
  int kernel_countdown = 0;  // > 0: the launch that brings it to 0 faults
  bool kernel_sticky = false;
  bool no_image = false;
  int major = 0;  // the compute capability the device reports
  int minor = 0;
  bool old_driver = false;  // the driver cannot serve the runtime
  int driver = 0;           // then: the CUDA version it serves (0: no driver at all)
};

// The runtime the cuda backend is built with, and a driver that serves it.
constexpr int runtime_version = 13000;

device_faults& faults() {
  static device_faults f;
  return f;
}

// Stores the error in the calling thread's slot and hands it back, so a failing call can record
// and return in one statement.
cudaError_t fail(cudaError_t e) {
  cuda_standin::set_last_error(e);
  return e;
}

}  // namespace

namespace cuda_standin {

// Runs on the thread that will execute the block, since the indices are thread-local. threadIdx
// starts at 0 here; grid_launch::run_block then advances its x for each GPU thread.
void enter_block(unsigned int block, unsigned int blocks, unsigned int threads) {
  blockIdx = {block, 0, 0};
  threadIdx = {0, 0, 0};
  blockDim = dim3(threads, 1, 1);
  gridDim = dim3(blocks, 1, 1);
  running_kernel = true;
}

// Puts back the values that hold outside a kernel. The launching thread runs blocks too, so
// without this its own host code would still see the last block's indices.
void leave_block() {
  running_kernel = false;
  blockIdx = {0, 0, 0};
  threadIdx = {0, 0, 0};
  blockDim = dim3(1, 1, 1);
  gridDim = dim3(1, 1, 1);
}

bool in_kernel() { return running_kernel; }

void count_launched_threads(unsigned long long threads) { threads_run.fetch_add(threads); }

unsigned long long launched_threads() { return threads_run.load(); }

// The order of the checks matters: a lost context or a missing image refuses the launch before the
// countdown is touched, so such launches do not use up an armed fault.
cudaError_t admit_launch() {
  if (context_error() != cudaSuccess) return fail(context_error());
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.no_image) return fail(cudaErrorNoKernelImageForDevice);
  // With k = 3 the count goes 3, 2, 1, 0 and the third launch fails. The count then rests at 0,
  // and the first test lets later launches pass.
  if (f.kernel_countdown > 0 && --f.kernel_countdown == 0) {
    if (!f.kernel_sticky) return fail(cudaErrorLaunchOutOfResources);
    // No fail() is needed here, as set_context_error also fills this thread's last-error slot.
    detail::set_context_error(cudaErrorLaunchFailure);
    return cudaErrorLaunchFailure;
  }
  return cudaSuccess;
}

void fail_kernel(int k, bool sticky) {
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  // Zero or a negative k is stored as 0, which disarms the hook; a new call replaces any countdown
  // still running.
  f.kernel_countdown = k > 0 ? k : 0;
  f.kernel_sticky = sticky;
}

void old_driver(int version) {
  {
    device_faults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.old_driver = true;
    f.driver = version > 0 ? version : 0;
  }
  // The runtime cannot start: from now on every call reports it, as a lost context does.
  detail::set_context_error(cudaErrorInsufficientDriver);
}

void lack_kernel_image(int major, int minor) {
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.no_image = true;
  f.major = major;
  f.minor = minor;
}

namespace detail {
void clear_device_faults() {
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.kernel_countdown = 0;
  f.kernel_sticky = false;
  f.no_image = false;
  f.major = 0;
  f.minor = 0;
  f.old_driver = false;
  f.driver = 0;
}
}  // namespace detail

}  // namespace cuda_standin

cudaError_t cudaDeviceSynchronize() {
  // Launches finish before they return, so there is never outstanding work;
  // only a lost context has something to report.
  return cuda_standin::context_error();
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return fail(cudaErrorInvalidValue);
  *count = 0;
  if (cuda_standin::context_error() == cudaErrorInsufficientDriver) return fail(cudaErrorInsufficientDriver);
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
  if (version == nullptr) return fail(cudaErrorInvalidValue);
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  *version = f.old_driver ? f.driver : runtime_version;
  return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version) {
  if (version == nullptr) return fail(cudaErrorInvalidValue);
  *version = runtime_version;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return fail(cudaErrorInvalidValue);
  *device = 0;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (device != 0) return fail(cudaErrorInvalidDevice);
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  if (device != 0) return fail(cudaErrorInvalidDevice);
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  switch (attr) {
    case cudaDevAttrComputeCapabilityMajor: *value = f.major; return cudaSuccess;
    case cudaDevAttrComputeCapabilityMinor: *value = f.minor; return cudaSuccess;
  }
  return fail(cudaErrorInvalidValue);
}

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  if (attr == nullptr || func == nullptr) return fail(cudaErrorInvalidValue);
  if (cuda_standin::context_error() != cudaSuccess) return fail(cuda_standin::context_error());
  device_faults& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.no_image) return fail(cudaErrorNoKernelImageForDevice);
  // lack_kernel_image sets no_image together with the version, and clear_device_faults resets them
  // together, so a call that gets past the check above reports 0.
  attr->binaryVersion = 10 * f.major + f.minor;
  attr->ptxVersion = 10 * f.major + f.minor;
  attr->maxThreadsPerBlock = cuda_standin::max_threads_per_block;
  attr->numRegs = 0;
  return cudaSuccess;
}
