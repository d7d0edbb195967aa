// GPU buffer fills: N draws of one distribution into a device buffer.
//
// A fill of N elements runs B = (N + 131072) / 131072 blocks of 128 threads
// (about 1024 draws a thread), P = 128 * B threads in all. Thread j starts
// from the parent state with j added to s0 and stepped once
// (rand_state_increment(j, .)), and writes the elements j, j + P, j + 2P, ...
// below N. The per-thread states are built on the host; afterwards the parent
// goes through rand_state_increment(P, .), whatever N is, so the next fill
// starts elsewhere. The buffer therefore depends only on the parent and N.
//
// A null parent means global_randstate. A negative N writes nothing and
// advances the parent as N = 0 does (one block). A null buffer with N > 0 is
// refused: nothing is drawn and the result is kelcu_failure. So it is when
// the state table cannot be allocated (on the device or on the host) or
// copied to the device: "dbuff_randf: cuda error %s\n" is printed with the
// runtime's string ("out of memory" for a host table), the kernel does not
// run, and buffer and parent are untouched, so that the same fill can simply
// be repeated. A launch or kernel error is printed with that same message
// (for all five fills) and also returns kelcu_failure; the parent has then
// advanced and the buffer holds whatever the kernel wrote. No runtime error
// is left pending.
#pragma once

#include "random/kelcurandom1.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace random {

constexpr int dbuff_rand_nthreads = 128;
constexpr int dbuff_rand_per_thread = 1024;

// Launch shape of a fill of N elements: (N + 131072) / 131072 blocks (N < 0 counts as 0).
int dbuff_rand_nblocks(int N);

RUVIDEZ_KERNEL void dbuff_randf_kf(float* dbuf, int N, xs64ss_state* states);
RUVIDEZ_KERNEL void dbuff_rand_kf(double* dbuf, int N, xs64ss_state* states);
RUVIDEZ_KERNEL void dbuff_randnf_kf(float* dbuf, int N, xs64ss_state* states);
RUVIDEZ_KERNEL void dbuff_randn_kf(double* dbuf, int N, xs64ss_state* states);
RUVIDEZ_KERNEL void dbuff_randint_kf(int* dbuf, int N, int lo, int hi, xs64ss_state* states);

int dbuff_randf(float* dbuf, int N, xs64ss_state* state = nullptr);
int dbuff_rand(double* dbuf, int N, xs64ss_state* state = nullptr);
int dbuff_randnf(float* dbuf, int N, xs64ss_state* state = nullptr);
int dbuff_randn(double* dbuf, int N, xs64ss_state* state = nullptr);
int dbuff_randint(int* dbuf, int N, int lo, int hi, xs64ss_state* state = nullptr);

}  // namespace random
}  // namespace ruvidez
