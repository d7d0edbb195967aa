// Operations on plain device buffers, and the n-d array file writer.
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

}  // namespace ruvidez
