// The GPU runtime as the library sees it: the real CUDA runtime on the cuda
// backend, the CPU stand-in of cuda_standin/ on the host backend. Library
// code includes this header and calls the runtime operations by their CUDA names.
#pragma once

#if defined(RUVIDEZ_BACKEND_CUDA)
#include <cuda_runtime.h>
#else
#include "cuda_standin/cuda_standin.hpp"
#endif

#include "util/host_device.hpp"

namespace ruvidez {

// What device code releasing memory from cudaMalloc comes to. A GPU's device
// free() must not be given such memory (it is undefined there), so no code
// of the library does it: on the cuda backend the releases are host code,
// which a kernel cannot call, and this is never reached from a kernel. On the
// host backend kernels are host code, and the stand-in makes it the kernel
// fault it would be on a GPU (cuda_standin.hpp).
inline void device_code_free(void* p) {
#if defined(RUVIDEZ_BACKEND_CUDA)
  (void)p;
#else
  cuda_standin::device_heap_free(p);
#endif
}

// True when the calling code is running as a GPU thread.
RUVIDEZ_HD inline bool running_on_device() {
#if defined(RUVIDEZ_BACKEND_CUDA)
  return RUVIDEZ_DEVICE_CODE != 0;
#else
  return cuda_standin::in_kernel();
#endif
}

// True when a GPU is there to run kernels: always on the host backend, and on
// the cuda backend when the runtime reports at least one device.
bool gpu_device_present();

}  // namespace ruvidez
