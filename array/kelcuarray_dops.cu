// Device-buffer reductions and setall: kernels and host sides.
//
// Every kernel here walks the elements g, g + S, g + 2S, ... below N, with g
// the thread's global index and S the number of threads; indices are 64-bit
// so that the last step cannot overflow for N near INT_MAX. Each thread
// writes only its own partial slots or its own stride class of elements.
#include <cmath>
#include <cstdio>

#include "array/kelcuarray_dops.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/launch.hpp"
#include "util/messages.hpp"

namespace ruvidez {

namespace {

int reduction_threads(int N, int nblocks) {
  int t = static_cast<int>(sqrtf(static_cast<float>(N / nblocks)));
  if (t < 1) t = 1;
  if (t > 512) t = 512;
  return t;
}

// Prints an operation's error line (a format with one %s) with the runtime's string for err.
void report(const char* format, cudaError_t err) { util::print_message(format, cudaGetErrorString(err)); }

// Why a reduction's buffers are missing: the device buffer's own error, or a
// host allocation, which has no runtime code of its own.
template <class T>
cudaError_t allocation_error(const device_buffer<T>& dev) {
  return dev.ok() ? cudaErrorMemoryAllocation : dev.error();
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

int dbuff_sum_tree_partials(int N) {
  int P = 1;
  while (P < dbuff_sum_tree_max_partials && 2LL * P * dbuff_sum_tree_per_thread <= N) P *= 2;
  return P;
}

template <class T>
RUVIDEZ_KERNEL void dbuff_sum_kf(T* dbuf, int N, T* partial) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  T sum = T(0);
  for (long long i = g; i < N; i += stride) sum = sum + dbuf[i];
  partial[g] = sum;
}

// The running extremes live in registers; each thread stores its pair once.
// A comparison with a NaN is false, so a NaN never replaces a value, and a
// NaN that is the thread's first element is never replaced.
template <class T>
RUVIDEZ_KERNEL void dbuff_minmax_kf(T* dbuf, int N, T* partialmax, T* partialmin) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  if (g >= N) return;
  T highest = dbuf[g];
  T lowest = highest;
  for (long long i = g + stride; i < N; i += stride) {
    const T x = dbuf[i];
    if (x > highest) highest = x;
    if (x < lowest) lowest = x;
  }
  partialmax[g] = highest;
  partialmin[g] = lowest;
}

// Thread g of P adds x[g], x[g + P], ... in order, starting from x[g] (P <= N).
template <class T>
RUVIDEZ_KERNEL void dbuff_sum_tree_kf(T* dbuf, int N, T* partial) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  T sum = dbuf[g];
  for (long long i = g + stride; i < N; i += stride) sum = sum + dbuf[i];
  partial[g] = sum;
}

// One level of the tree: partial[i] += partial[i + half] for i < half.
template <class T>
RUVIDEZ_KERNEL void dbuff_sum_fold_kf(T* partial, int half) {
  const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < half) partial[i] = partial[i] + partial[i + half];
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
  const char* message = "kelcu::dbuff_sum error: %s\n";
  int nblocks = 1;
  int nthreads = 1;
  dbuff_sum_shape(N, &nblocks, &nthreads);
  const int P = nblocks * nthreads;

  cuarray<T> hostpartial;
  device_buffer<T> devpartial(P);
  if (hostpartial.resize(P) != kelcu_success || !devpartial.ok()) {
    report(message, allocation_error(devpartial));
    return T(0);
  }
  cudaError_t err = launch_checked(dbuff_sum_kf<T>, nblocks, nthreads)(dbuf, N, devpartial.data());
  if (err == cudaSuccess) copy_to_host(hostpartial.data, devpartial, &err);
  if (err != cudaSuccess) {
    report(message, err);
    return T(0);
  }
  T sum = T(0);
  for (int i = 0; i < P; ++i) sum = sum + hostpartial.data[i];
  return sum;
}

template <class T>
T dbuff_sum_tree(T* dbuf, int N) {
  if (dbuf == nullptr || N <= 0) return T(0);
  const char* message = "kelcu::dbuff_sum_tree error: %s\n";
  const int P = dbuff_sum_tree_partials(N);
  const int host_count = P < dbuff_sum_tree_host_partials ? P : dbuff_sum_tree_host_partials;  // folded on the host

  cuarray<T> hostpartial;
  device_buffer<T> devpartial(P);
  if (hostpartial.resize(host_count) != kelcu_success || !devpartial.ok()) {
    report(message, allocation_error(devpartial));
    return T(0);
  }
  const auto shape = [](int threads, int* nblocks, int* nthreads) {
    *nthreads = threads < dbuff_sum_tree_block ? threads : dbuff_sum_tree_block;
    *nblocks = threads / *nthreads;  // both are powers of two
  };
  int nblocks = 1;
  int nthreads = 1;
  shape(P, &nblocks, &nthreads);
  cudaError_t err = launch_checked(dbuff_sum_tree_kf<T>, nblocks, nthreads)(dbuf, N, devpartial.data());
  // The upper levels of the tree on the device, the last ones on the host: the
  // same additions in the same order either way.
  int count = P;
  for (; err == cudaSuccess && count > host_count; count /= 2) {
    shape(count / 2, &nblocks, &nthreads);
    err = launch_checked(dbuff_sum_fold_kf<T>, nblocks, nthreads)(devpartial.data(), count / 2);
  }
  if (err == cudaSuccess) copy_to_host(hostpartial.data, devpartial.data(), count, &err);
  if (err != cudaSuccess) {
    report(message, err);
    return T(0);
  }
  for (; count > 1; count /= 2) {
    for (int i = 0; i < count / 2; ++i) hostpartial.data[i] = hostpartial.data[i] + hostpartial.data[i + count / 2];
  }
  return hostpartial.data[0];
}

template <class T>
void dbuff_minmax(T* dbuf, int N, T* min, T* max) {
  T lowest = T(0);
  T highest = T(0);
  if (dbuf != nullptr && N > 0) {
    const char* message = "kelcu::dbuff_minmax error: %s\n";
    int nblocks = 1;
    int nthreads = 1;
    dbuff_minmax_shape(N, &nblocks, &nthreads);
    const int P = nblocks * nthreads;

    cuarray<T> hostmax;
    cuarray<T> hostmin;
    const bool host_ok = hostmax.resize(P) == kelcu_success && hostmin.resize(P) == kelcu_success;
    device_buffer<T> devmax(P);
    device_buffer<T> devmin(P);
    cudaError_t err = cudaSuccess;
    if (!host_ok || !devmax.ok() || !devmin.ok()) {
      err = allocation_error(devmax.ok() ? devmin : devmax);
    } else {
      err = launch_checked(dbuff_minmax_kf<T>, nblocks, nthreads)(dbuf, N, devmax.data(), devmin.data());
      if (err == cudaSuccess) copy_to_host(hostmax.data, devmax, &err);
      if (err == cudaSuccess) copy_to_host(hostmin.data, devmin, &err);
    }
    if (err != cudaSuccess) {
      report(message, err);
    } else {
      highest = hostmax.data[0];
      lowest = hostmin.data[0];
      for (int i = 1; i < P; ++i) {
        highest = hostmax.data[i] > highest ? hostmax.data[i] : highest;
        lowest = hostmin.data[i] < lowest ? hostmin.data[i] : lowest;
      }
    }
  }
  if (min != nullptr) *min = lowest;
  if (max != nullptr) *max = highest;
}

template <class T>
void dbuff_setall(T* dbuf, int N, T value, int nblocks, int nthreads) {
  if (dbuf == nullptr || N <= 0) return;
  const cudaError_t err = launch_checked(dbuff_setall_kf<T>, nblocks, nthreads)(dbuf, N, value);
  if (err != cudaSuccess) report("kelcu::dbuff_setall error: %s\n", err);
}

#define RUVIDEZ_DOPS_INSTANTIATE(T)               \
  template T dbuff_sum<T>(T*, int);               \
  template T dbuff_sum_tree<T>(T*, int);          \
  template void dbuff_minmax<T>(T*, int, T*, T*); \
  template void dbuff_setall<T>(T*, int, T, int, int);
RUVIDEZ_DOPS_INSTANTIATE(float)
RUVIDEZ_DOPS_INSTANTIATE(double)
RUVIDEZ_DOPS_INSTANTIATE(int)
#undef RUVIDEZ_DOPS_INSTANTIATE

}  // namespace ruvidez
