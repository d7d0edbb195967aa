// Operations on plain device buffers, the n-d array file writer, and the GPU
// fills of the dpr32 generator with their self-check.
//
// Reductions (instantiated for float, double and int):
//   dbuff_sum    runs 10 blocks of t = clamp(floor(sqrtf(N / 10)), 1, 512)
//                threads when N > 100, else 1 thread; each thread sums the
//                elements g, g + P, ... (P threads in all), and the host adds
//                the P partial sums in thread order, all in T. A float sum
//                therefore depends on the shape, not only on the elements.
//   dbuff_minmax runs 25 blocks of clamp(floor(sqrtf(N / 25)), 1, 512) threads
//                when N > 25, else 1 thread; per-thread extremes, combined on
//                the host. A NaN never replaces a value; a NaN that is a
//                thread's first element stays in its slots.
// P never exceeds N, so every partial slot receives data. A null buffer or
// N <= 0 gives a sum of 0 and extremes of 0. When the partial arrays cannot
// be allocated, the operation prints its error line (below) with the
// runtime's allocation error and reports 0 like an empty buffer. Runtime
// errors after a launch are printed as "kelcu::dbuff_sum error: %s\n",
// "kelcu::dbuff_minmax error: %s\n" or "kelcu::dbuff_setall error: %s\n" and
// the operation carries on; its results are then not meaningful.
//
// fwrite_ndarray appends one array in the library's n-d array format, native
// byte order, no padding: rank (int32), the rank dimensions (int32 each), then
// the elements when rank > 0 and the product of the dimensions (non-positive
// entries count as 0) is not 0. Several arrays may follow one another; the
// format stores no element type. The data length must equal that product.
#pragma once

#include <cstdio>

#include "array/kelcuarray.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {

template <class T>
T dbuff_sum(T* dbuf, int N);

// Writes the smallest element to *min and the largest to *max; either address may be null.
template <class T>
void dbuff_minmax(T* dbuf, int N, T* min, T* max);

// Sets the first N elements to value with a caller-given launch shape.
template <class T>
void dbuff_setall(T* dbuf, int N, T value, int nblocks, int nthreads);

// Launch shapes of the two reductions for N elements.
void dbuff_sum_shape(int N, int* nblocks, int* nthreads);
void dbuff_minmax_shape(int N, int* nblocks, int* nthreads);

template <class T>
RUVIDEZ_KERNEL void dbuff_sum_kf(T* dbuf, int N, T* partial);
template <class T>
RUVIDEZ_KERNEL void dbuff_minmax_kf(T* dbuf, int N, T* partialmax, T* partialmin);
template <class T>
RUVIDEZ_KERNEL void dbuff_setall_kf(T* dbuf, int N, T value);

// Appends shape and data to fp (instantiated for float and int). Returns 1
// when the whole array was written; -1 when nothing was written (fp, shape or
// data null: "fwrite_ndarray: fp=NULL" and a newline for a null file; a data
// length that differs from the shape's product: "fwrite_ndarray: buffer is
// size %ld, while shape is size %ld\n") or when a write failed. The stream is
// flushed so that a full disk shows up in the result rather than at fclose;
// after -1 from a failed write the file holds a truncated array.
template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

// GPU fills with the dpr32 generator: P = nblocks * nthreads thread seeds are
// derived on the host, each from the previous one (s = s + j + 1, then one
// step), starting from *seed (or 1 for a null address); the last one is left
// in *seed. Thread g then writes elements g, g + P, ... from its own seed.
// A null buffer or N <= 0 returns at once without touching *seed. A shape
// without threads (nblocks or nthreads below 1, or more than 2^31 - 1 threads)
// and failed allocations are reported as "kelcu::dbuff_rand_dpr32 error: %s\n"
// with *seed untouched; so are runtime errors after the launch (then *seed
// has advanced). Both fills print that same message.
void dbuff_rand_dpr32(float* dbuf, int N, int* seed, int nblocks, int nthreads);
void dbuff_rand_dpr32n(float* dbuf, int N, int* seed, int nblocks, int nthreads);
RUVIDEZ_KERNEL void dbuff_rand_dpr32_kf(float* dbuf, int N, int* seeds);
RUVIDEZ_KERNEL void dbuff_rand_dpr32n_kf(float* dbuf, int N, int* seeds);

// Declared with the shape of the 32-bit fill; it has no behaviour and returns at once.
void dbuff_rand_dpr64(float* dbuf, int N, long* seed, int nblocks, int nthreads);

// Self-check: times both dpr32 fills of 25 000 000 floats (256 blocks of 512
// threads, seed 15) and writes them as two [5000, 5000] arrays to
// "./test_scripts/test_dbuff_rand_dpr32.bin" (200 000 024 bytes).
void test_dbuff_rand_dpr32();

}  // namespace ruvidez
