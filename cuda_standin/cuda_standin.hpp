// CPU stand-in of the CUDA runtime, used by the host backend.
//
// It offers exactly the runtime operations the library calls, with the
// behaviour callers rely on:
//   - cudaMalloc/cudaFree on tracked blocks of host memory ("device memory");
//     as the real runtime may, cudaMalloc of 0 bytes succeeds with a null
//     pointer, so code that takes a null result for a failure fails here first;
//   - cudaMemcpy host-to-device (kind 1) and device-to-host (kind 2), and
//     device-to-device (kind 3), and cudaMemset; a copy or a fill whose device
//     side is not inside one live block is refused with cudaErrorInvalidValue
//     and writes nothing;
//   - kernel launches (see launch.hpp) that run B blocks x T threads on a
//     pool of worker threads before the launch returns, so
//     cudaDeviceSynchronize has nothing left to wait for;
//   - a last-error slot per host thread, returned and reset by cudaGetLastError;
//     a sticky error (a faulted kernel, see detail/fault_injection.hpp) is not
//     reset: like a lost GPU context, it is returned by every later
//     cudaGetLastError, cudaDeviceSynchronize, allocation, copy and launch;
//   - one device, number 0, that runs every kernel (cudaFuncGetAttributes
//     succeeds) and reports compute capability 0.0, as it is none;
//   - the versions of the runtime the cuda backend is built with (CUDA 13.0)
//     and of a driver that serves it; a driver too old for the runtime
//     (detail/fault_injection.hpp) makes every call fail from the first on.
// Names and values mirror the CUDA runtime so that library code is written once.
// Error codes are this stand-in's own; only cudaSuccess = 0 is relied upon.
#pragma once

#include <cstddef>

enum cudaError_t : int {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorInsufficientDriver = 35,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidDevicePointer = 17,
  cudaErrorInvalidDeviceFunction = 98,
  cudaErrorNoDevice = 100,
  cudaErrorNoKernelImageForDevice = 209,
  cudaErrorLaunchOutOfResources = 701,
  cudaErrorLaunchFailure = 719,
};
using cudaError = cudaError_t;

enum cudaMemcpyKind : int {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
};

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x = 1, y = 1, z = 1;
  constexpr dim3() = default;
  constexpr dim3(unsigned int vx, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

// Built-in indices of the GPU thread a worker is running. The pool sets them
// before it runs each thread of a kernel; outside a kernel they are zero.
// Defined here (inline, constant-initialised) so that every kernel reads them
// as plain thread-local storage, without an initialisation wrapper call.
inline thread_local uint3 threadIdx = {0, 0, 0};
inline thread_local uint3 blockIdx = {0, 0, 0};
inline thread_local dim3 blockDim = dim3(1, 1, 1);
inline thread_local dim3 gridDim = dim3(1, 1, 1);

cudaError_t cudaMalloc(void** ptr, size_t bytes);
template <class T>
inline cudaError_t cudaMalloc(T** ptr, size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(ptr), bytes);
}
cudaError_t cudaFree(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind);
inline cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, int kind) {
  return cudaMemcpy(dst, src, bytes, static_cast<cudaMemcpyKind>(kind));
}
cudaError_t cudaMemset(void* dev, int value, size_t bytes);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);
// CUDA versions as 1000 * major + 10 * minor; the driver's is 0 when there is none.
cudaError_t cudaDriverGetVersion(int* version);
cudaError_t cudaRuntimeGetVersion(int* version);

enum cudaDeviceAttr : int {
  cudaDevAttrComputeCapabilityMajor = 75,
  cudaDevAttrComputeCapabilityMinor = 76,
};
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);

// What the runtime reports of a kernel: the subset the library reads.
struct cudaFuncAttributes {
  int binaryVersion;       // compute capability of the code that runs, major * 10 + minor
  int ptxVersion;          // of the PTX it came from
  int maxThreadsPerBlock;  // the most threads a block of it can have
  int numRegs;             // registers a thread (the stand-in has none to count: 0)
};
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);
template <class... Params>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, void (*kernel)(Params...)) {
  return cudaFuncGetAttributes(attr, reinterpret_cast<const void*>(kernel));
}

namespace cuda_standin {

// Records an error in the calling thread's last-error slot (as a failed runtime call does).
void set_last_error(cudaError_t error);

// The sticky error of a lost context, or cudaSuccess while the context works.
cudaError_t context_error();

// Device code's free() of memory that cudaMalloc gave, which a GPU's device
// heap never handed out: undefined on a GPU, a kernel fault here. Nothing is
// released, and the context is lost (cudaErrorLaunchFailure, sticky).
void device_heap_free(void* ptr);

// True while the calling thread is running a GPU thread of a kernel.
bool in_kernel();

// GPU threads (blocks x threads) of every launch run since the process began.
unsigned long long launched_threads();

// Bytes and blocks of device memory currently allocated.
size_t live_device_bytes();
size_t live_device_blocks();

}  // namespace cuda_standin
