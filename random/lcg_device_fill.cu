// The dpr32 GPU fills: the two kernels and the host side that chains the
// thread seeds and launches. Indices are 64-bit so that i + stride cannot
// overflow for N near INT_MAX.
#include "random/lcg_device_fill.hpp"

#include <cstdio>

#include "array/kelcuarray.hpp"
#include "random/kelcurandlcg.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/launch.hpp"
#include "util/messages.hpp"

namespace ruvidez {

RUVIDEZ_KERNEL void dbuff_rand_dpr32_kf(float* dbuf, int N, int* seeds) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  int seed = seeds[g];
  for (long long i = g; i < N; i += stride) dbuf[i] = random::lcg::dpr32_randf(&seed);
}

RUVIDEZ_KERNEL void dbuff_rand_dpr32n_kf(float* dbuf, int N, int* seeds) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  int seed = seeds[g];
  for (long long i = g; i < N; i += stride) dbuf[i] = random::lcg::dpr32_randnf(&seed);
}

namespace {

int dpr32_fill(void (*kernel)(float*, int, int*), float* dbuf, int N, int* seed, int nblocks, int nthreads) {
  const char* message = "kelcu::dbuff_rand_dpr32 error: %s\n";
  if (dbuf == nullptr || N <= 0) return kelcu_success;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (nblocks < 1 || nthreads < 1 || threads > 2147483647LL) {
    util::print_message(message, cudaGetErrorString(cudaErrorInvalidConfiguration));
    return kelcu_failure;
  }
  const int P = static_cast<int>(threads);
  device_buffer<int> devseeds(P);
  cuarray<int> hostseeds;
  if (!devseeds.ok() || hostseeds.resize(P) != kelcu_success) {
    util::print_message(message, cudaGetErrorString(devseeds.ok() ? cudaErrorMemoryAllocation : devseeds.error()));
    return kelcu_failure;
  }
  // Each thread seed follows from the previous one; s + j + 1 wraps like the 32-bit step.
  int s = seed != nullptr ? *seed : 1;
  for (int j = 0; j < P; ++j) {
    s = static_cast<int>(static_cast<unsigned int>(s) + static_cast<unsigned int>(j) + 1u);
    random::lcg::dpr32_nextseed(&s);
    hostseeds.data[j] = s;
  }
  cudaError_t err = cudaSuccess;
  if (copy_to_device(devseeds, hostseeds.data, &err) != kelcu_success) {
    util::print_message(message, cudaGetErrorString(err));
    return kelcu_failure;
  }
  if (seed != nullptr) *seed = s;
  err = launch_checked(kernel, nblocks, nthreads)(dbuf, N, devseeds.data());
  if (err == cudaSuccess) return kelcu_success;
  util::print_message(message, cudaGetErrorString(err));
  return kelcu_failure;
}

}  // namespace

void dbuff_rand_dpr32(float* dbuf, int N, int* seed, int nblocks, int nthreads) {
  dpr32_fill(dbuff_rand_dpr32_kf, dbuf, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* dbuf, int N, int* seed, int nblocks, int nthreads) {
  dpr32_fill(dbuff_rand_dpr32n_kf, dbuf, N, seed, nblocks, nthreads);
}

int dbuff_rand_dpr32_checked(float* dbuf, int N, int* seed, int nblocks, int nthreads) {
  return dpr32_fill(dbuff_rand_dpr32_kf, dbuf, N, seed, nblocks, nthreads);
}

int dbuff_rand_dpr32n_checked(float* dbuf, int N, int* seed, int nblocks, int nthreads) {
  return dpr32_fill(dbuff_rand_dpr32n_kf, dbuf, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long*, int, int) {}

}  // namespace ruvidez
