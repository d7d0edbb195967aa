// Device-buffer reductions and setall: kernels and host sides.
//
// Every kernel here walks the elements g, g + S, g + 2S, ... below N, with g
// the thread's global index and S the number of threads; indices are 64-bit
// so that the last step cannot overflow for N near INT_MAX. Each thread
// writes only its own partial slots or its own stride class of elements.
#include <cmath>
#include <cstdio>

#include "array/kelcuarray_dops.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_defs.hpp"
#include "util/kelcu_hostalloc.hpp"
#include "util/kelcu_launch.hpp"

namespace ruvidez {

namespace {

int reduction_threads(int N, int nblocks) {
  int t = static_cast<int>(sqrtf(static_cast<float>(N / nblocks)));
  if (t < 1) t = 1;
  if (t > 512) t = 512;
  return t;
}

// Prints an operation's error line (a format with one %s) with the string of
// an allocation failure, and clears the runtime's last error so that it does
// not resurface at the next launch.
void report_allocation_failure(const char* format) {
  cudaGetLastError();
  std::printf(format, cudaGetErrorString(cudaErrorMemoryAllocation));
}

}  // namespace

void dbuff_sum_shape(int N, int* nblocks, int* nthreads) {
  *nblocks = N > 100 ? 10 : 1;
  *nthreads = N > 100 ? reduction_threads(N, 10) : 1;
}

void dbuff_minmax_shape(int N, int* nblocks, int* nthreads) {
  *nblocks = N > 25 ? 25 : 1;
  *nthreads = N > 25 ? reduction_threads(N, 25) : 1;
}

template <class T>
RUVIDEZ_KERNEL void dbuff_sum_kf(T* dbuf, int N, T* partial) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  T sum = T(0);
  for (long long i = g; i < N; i += stride) sum = sum + dbuf[i];
  partial[g] = sum;
}

template <class T>
RUVIDEZ_KERNEL void dbuff_minmax_kf(T* dbuf, int N, T* partialmax, T* partialmin) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  if (g >= N) return;
  partialmax[g] = dbuf[g];
  partialmin[g] = dbuf[g];
  for (long long i = g + stride; i < N; i += stride) {
    const T x = dbuf[i];
    if (x > partialmax[g]) partialmax[g] = x;
    if (x < partialmin[g]) partialmin[g] = x;
  }
}

template <class T>
RUVIDEZ_KERNEL void dbuff_setall_kf(T* dbuf, int N, T value) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  for (long long i = g; i < N; i += stride) dbuf[i] = value;
}

template <class T>
T dbuff_sum(T* dbuf, int N) {
  if (dbuf == nullptr || N <= 0) return T(0);
  int nblocks = 1;
  int nthreads = 1;
  dbuff_sum_shape(N, &nblocks, &nthreads);
  const int P = nblocks * nthreads;

  T* hostpartial = util::new_host_array<T>(P);
  T* devpartial = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&devpartial), sizeof(T) * P);
  T sum = T(0);
  if (hostpartial == nullptr || devpartial == nullptr) {
    report_allocation_failure("kelcu::dbuff_sum error: %s\n");
  } else {
    launch(dbuff_sum_kf<T>, nblocks, nthreads)(dbuf, N, devpartial);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("kelcu::dbuff_sum error: %s\n", cudaGetErrorString(err));
    cudaMemcpy(hostpartial, devpartial, sizeof(T) * P, cudaMemcpyDeviceToHost);
    for (int i = 0; i < P; ++i) sum = sum + hostpartial[i];
  }
  cudaFree(devpartial);
  util::delete_host_array(&hostpartial);
  return sum;
}

template <class T>
void dbuff_minmax(T* dbuf, int N, T* min, T* max) {
  T lowest = T(0);
  T highest = T(0);
  if (dbuf != nullptr && N > 0) {
    int nblocks = 1;
    int nthreads = 1;
    dbuff_minmax_shape(N, &nblocks, &nthreads);
    const int P = nblocks * nthreads;

    T* hostmax = util::new_host_array<T>(P);
    T* hostmin = util::new_host_array<T>(P);
    T* devmax = nullptr;
    T* devmin = nullptr;
    cudaMalloc(reinterpret_cast<void**>(&devmax), sizeof(T) * P);
    cudaMalloc(reinterpret_cast<void**>(&devmin), sizeof(T) * P);
    if (hostmax == nullptr || hostmin == nullptr || devmax == nullptr || devmin == nullptr) {
      report_allocation_failure("kelcu::dbuff_minmax error: %s\n");
    } else {
      launch(dbuff_minmax_kf<T>, nblocks, nthreads)(dbuf, N, devmax, devmin);
      cudaDeviceSynchronize();
      const cudaError_t err = cudaGetLastError();
      if (err != cudaSuccess) std::printf("kelcu::dbuff_minmax error: %s\n", cudaGetErrorString(err));
      cudaMemcpy(hostmax, devmax, sizeof(T) * P, cudaMemcpyDeviceToHost);
      cudaMemcpy(hostmin, devmin, sizeof(T) * P, cudaMemcpyDeviceToHost);
      highest = hostmax[0];
      lowest = hostmin[0];
      for (int i = 1; i < P; ++i) {
        highest = hostmax[i] > highest ? hostmax[i] : highest;
        lowest = hostmin[i] < lowest ? hostmin[i] : lowest;
      }
    }
    cudaFree(devmax);
    cudaFree(devmin);
    util::delete_host_array(&hostmax);
    util::delete_host_array(&hostmin);
  }
  if (min != nullptr) *min = lowest;
  if (max != nullptr) *max = highest;
}

template <class T>
void dbuff_setall(T* dbuf, int N, T value, int nblocks, int nthreads) {
  if (dbuf == nullptr || N <= 0) return;
  launch(dbuff_setall_kf<T>, nblocks, nthreads)(dbuf, N, value);
  cudaDeviceSynchronize();
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) std::printf("kelcu::dbuff_setall error: %s\n", cudaGetErrorString(err));
}

#define RUVIDEZ_DOPS_INSTANTIATE(T)               \
  template T dbuff_sum<T>(T*, int);               \
  template void dbuff_minmax<T>(T*, int, T*, T*); \
  template void dbuff_setall<T>(T*, int, T, int, int);
RUVIDEZ_DOPS_INSTANTIATE(float)
RUVIDEZ_DOPS_INSTANTIATE(double)
RUVIDEZ_DOPS_INSTANTIATE(int)
#undef RUVIDEZ_DOPS_INSTANTIATE

}  // namespace ruvidez
