// GPU buffer fills of the xoroshiro64** distributions: the five kernels and
// the host side that derives the per-thread states and launches.
#include <cstdio>

#include "array/kelcuarray.hpp"
#include "random/kelcurandom1_dbuff.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/launch.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace random {

int dbuff_rand_nblocks(int N) {
  constexpr long long per_block = static_cast<long long>(dbuff_rand_nthreads) * dbuff_rand_per_thread;
  const long long n = N < 0 ? 0 : N;
  return static_cast<int>((n + per_block) / per_block);
}

// Indices are 64-bit so that i + stride cannot overflow for N near INT_MAX.
#define RUVIDEZ_DBUFF_THREAD_FRAME                                                   \
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; \
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;           \
  xs64ss_state s = states[g]

RUVIDEZ_KERNEL void dbuff_randf_kf(float* dbuf, int N, xs64ss_state* states) {
  RUVIDEZ_DBUFF_THREAD_FRAME;
  for (long long i = g; i < N; i += stride) dbuf[i] = randf(&s);
}

RUVIDEZ_KERNEL void dbuff_rand_kf(double* dbuf, int N, xs64ss_state* states) {
  RUVIDEZ_DBUFF_THREAD_FRAME;
  for (long long i = g; i < N; i += stride) dbuf[i] = random::rand(&s);
}

RUVIDEZ_KERNEL void dbuff_randnf_kf(float* dbuf, int N, xs64ss_state* states) {
  RUVIDEZ_DBUFF_THREAD_FRAME;
  for (long long i = g; i < N; i += stride) dbuf[i] = randnf(&s);
}

RUVIDEZ_KERNEL void dbuff_randn_kf(double* dbuf, int N, xs64ss_state* states) {
  RUVIDEZ_DBUFF_THREAD_FRAME;
  for (long long i = g; i < N; i += stride) dbuf[i] = randn(&s);
}

RUVIDEZ_KERNEL void dbuff_randint_kf(int* dbuf, int N, int lo, int hi, xs64ss_state* states) {
  RUVIDEZ_DBUFF_THREAD_FRAME;
  for (long long i = g; i < N; i += stride) dbuf[i] = randint(lo, hi, &s);
}

#undef RUVIDEZ_DBUFF_THREAD_FRAME

namespace {

// The common body of the five fills; extra holds (lo, hi) for randint.
template <class T, class... Params, class... Extra>
int dbuff_fill(void (*kernel)(Params...), T* dbuf, int N, xs64ss_state* state, Extra... extra) {
  const char* message = "dbuff_randf: cuda error %s\n";
  if (N < 0) N = 0;
  if (dbuf == nullptr && N > 0) return kelcu_failure;
  xs64ss_state* parent = rand_state_or_global(state);
  const int nblocks = dbuff_rand_nblocks(N);
  const int P = nblocks * dbuff_rand_nthreads;

  // Until the kernel runs, a failure leaves the buffer and the parent as they were.
  device_buffer<xs64ss_state> devstates(P);
  if (!devstates.ok()) {
    util::print_message(message, cudaGetErrorString(devstates.error()));
    return kelcu_failure;
  }
  cuarray<xs64ss_state> states;
  if (states.resize(P) != kelcu_success) {
    util::print_message(message, cudaGetErrorString(cudaErrorMemoryAllocation));
    return kelcu_failure;
  }
  for (int j = 0; j < P; ++j) {
    states.data[j] = *parent;
    rand_state_increment(j, &states.data[j]);
  }
  cudaError_t err = cudaSuccess;
  if (copy_to_device(devstates, states.data, &err) != kelcu_success) {
    util::print_message(message, cudaGetErrorString(err));
    return kelcu_failure;
  }
  rand_state_increment(P, parent);
  err = launch_checked(kernel, nblocks, dbuff_rand_nthreads)(dbuf, N, extra..., devstates.data());
  if (err != cudaSuccess) {
    util::print_message(message, cudaGetErrorString(err));
    return kelcu_failure;
  }
  return kelcu_success;
}

}  // namespace

int dbuff_randf(float* dbuf, int N, xs64ss_state* state) { return dbuff_fill(dbuff_randf_kf, dbuf, N, state); }
int dbuff_rand(double* dbuf, int N, xs64ss_state* state) { return dbuff_fill(dbuff_rand_kf, dbuf, N, state); }
int dbuff_randnf(float* dbuf, int N, xs64ss_state* state) { return dbuff_fill(dbuff_randnf_kf, dbuf, N, state); }
int dbuff_randn(double* dbuf, int N, xs64ss_state* state) { return dbuff_fill(dbuff_randn_kf, dbuf, N, state); }

int dbuff_randint(int* dbuf, int N, int lo, int hi, xs64ss_state* state) {
  return dbuff_fill(dbuff_randint_kf, dbuf, N, state, lo, hi);
}

}  // namespace random
}  // namespace ruvidez
