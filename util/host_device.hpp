// Qualifiers for code that runs on the host and on the device.
//
// RUVIDEZ_HD marks functions callable on both sides; RUVIDEZ_DEVICE marks
// functions called only from kernels (they may read the built-in indices);
// RUVIDEZ_KERNEL marks a kernel entry; RUVIDEZ_DEVICE_CODE is true while
// compiling for the device.
// Under nvcc they expand to the CUDA qualifiers; on the host backend kernels
// are plain functions that the runtime stand-in runs on its worker threads.
// Do not put RUVIDEZ_HD on "= default" members.
#pragma once

#if defined(__CUDACC__)
#define RUVIDEZ_HD __host__ __device__
#define RUVIDEZ_DEVICE __device__
#define RUVIDEZ_KERNEL __global__
#else
#define RUVIDEZ_HD
#define RUVIDEZ_DEVICE
#define RUVIDEZ_KERNEL
#endif

#if defined(__CUDA_ARCH__)
#define RUVIDEZ_DEVICE_CODE 1
#else
#define RUVIDEZ_DEVICE_CODE 0
#endif
