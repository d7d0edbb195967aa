// GPU fills of a device buffer with the dpr32 generator, one seed per GPU
// thread, and their self-check. The generator itself is in kelcurandlcg.hpp.
//
// P = nblocks * nthreads thread seeds are derived on the host, each from the
// previous one (s = s + j + 1, then one step), starting from *seed (or 1 for
// a null address); the last one is left in *seed. Thread g then writes
// elements g, g + P, ... from its own seed, uniform floats (dpr32_randf) or
// normal ones (dpr32_randnf). A null buffer or N <= 0 returns at once without
// touching *seed. A shape without threads (nblocks or nthreads below 1, or
// more than 2^31 - 1 threads), failed allocations and a failed copy of the
// seeds are reported as "kelcu::dbuff_rand_dpr32 error: %s\n" with *seed and
// the buffer untouched; so are launch and kernel errors (then *seed has
// advanced). Both fills print that same message and leave no error pending.
//
// These live in the namespace ruvidez, not ruvidez::random, where callers
// have always found them.
#pragma once

#include "util/host_device.hpp"

namespace ruvidez {

void dbuff_rand_dpr32(float* dbuf, int N, int* seed, int nblocks, int nthreads);
void dbuff_rand_dpr32n(float* dbuf, int N, int* seed, int nblocks, int nthreads);

// The same fills with a status: kelcu_success when every element was drawn
// (or there was nothing to do), kelcu_failure after the message above, when
// the buffer holds no fill (a failed kernel leaves it unwritten or partly
// written).
int dbuff_rand_dpr32_checked(float* dbuf, int N, int* seed, int nblocks, int nthreads);
int dbuff_rand_dpr32n_checked(float* dbuf, int N, int* seed, int nblocks, int nthreads);
RUVIDEZ_KERNEL void dbuff_rand_dpr32_kf(float* dbuf, int N, int* seeds);
RUVIDEZ_KERNEL void dbuff_rand_dpr32n_kf(float* dbuf, int N, int* seeds);

// Declared with the shape of the 32-bit fill; it has no behaviour and returns at once.
void dbuff_rand_dpr64(float* dbuf, int N, long* seed, int nblocks, int nthreads);

// Self-check: times both dpr32 fills of 25 000 000 floats (256 blocks of 512
// threads, seed 15) and writes them as two [5000, 5000] arrays to
// "./test_scripts/test_dbuff_rand_dpr32.bin" (200 000 024 bytes). A fill
// that failed (its message printed by the fill) is not written, nor is one
// whose buffer cannot be copied back, which is reported
// ("Error: Could not copy %zu bytes to the host.\n").
void test_dbuff_rand_dpr32();

}  // namespace ruvidez
