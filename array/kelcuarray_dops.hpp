// Operations on plain device buffers, and the n-d array file writer.
//
// Reductions (instantiated for float, double and int):
//   dbuff_sum    runs 10 blocks of t = clamp(floor(sqrtf(N / 10)), 1, 512)
//                threads when N > 100, else 1 thread; each thread sums the
//                elements g, g + P, ... (P threads in all) from 0, and the
//                host adds the P partial sums in thread order from 0, all in
//                T. A float sum therefore depends on this shape, which is
//                kept, and not only on the elements.
//   dbuff_sum_tree is the faster sum whose result depends only on the
//                elements and N (below).
//   dbuff_minmax runs 25 blocks of clamp(floor(sqrtf(N / 25)), 1, 512) threads
//                when N > 25, else 1 thread; per-thread extremes, kept in
//                registers, combined on the host. The extremes are exact. A
//                NaN never replaces a value; a NaN that is a thread's first
//                element stays that thread's minimum and maximum, and then
//                replaces nothing on the host either unless it is thread 0's.
// P never exceeds N, so every partial slot receives data. A null buffer or
// N <= 0 gives a sum of 0 and extremes of 0.
//
// Failures are printed as "kelcu::dbuff_sum error: %s\n",
// "kelcu::dbuff_sum_tree error: %s\n", "kelcu::dbuff_minmax error: %s\n" or
// "kelcu::dbuff_setall error: %s\n" with the runtime's string, and the
// operation carries on: partial arrays that cannot be allocated ("out of
// memory" for a host array), a launch or kernel error, or partials that cannot
// be copied back. A reduction then reports 0 (sum) or 0 and 0 (extremes), as
// for an empty buffer, rather than a value computed from unwritten memory;
// dbuff_setall may have set some elements. No runtime error is left pending.
//
// dbuff_sum_tree(dbuf, N) for N > 0:
//   P = the largest power of two with 16 P <= N, at least 1 and at most 2^18
//       (dbuff_sum_tree_partials). Every one of the P threads has elements.
//   s_g = x_g + x_{g+P} + x_{g+2P} + ..., added left to right in T starting
//       from x_g, for g = 0 ... P - 1 (in registers; neighbouring threads
//       read neighbouring elements).
//   Then a fixed tree: for h = P/2, P/4, ..., 1, s_i = s_i + s_{i+h} for every
//       i < h; the result is s_0. The upper levels run on the device, the last
//       ten on the host; the additions and their order are the same.
//   Every addition is one rounded addition in T, so the result is a function
//   of the elements and N alone: the same bits for any GPU, any number of host
//   threads, and both backends (additions cannot be fused). Each element goes
//   through at most k = ceil(N / P) - 1 + log2(P) roundings, so
//   |result - exact sum| <= k u / (1 - k u) * sum |x_i| (u = 2^-24 for float,
//   2^-53 for double); ints are exact unless the sum overflows. dbuff_sum's
//   bound, for comparison, has k = ceil(N / P) - 1 + P - 1 with its own P.
//
// fwrite_ndarray appends one array in the library's n-d array format, native
// byte order, no padding: rank (int32), the rank dimensions (int32 each), then
// the elements when rank > 0 and the product of the dimensions (non-positive
// entries count as 0) is not 0. Several arrays may follow one another; the
// format stores no element type. The data length must equal that product.
#pragma once

#include <cstdio>

#include "array/kelcuarray.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

template <class T>
T dbuff_sum(T* dbuf, int N);

template <class T>
T dbuff_sum_tree(T* dbuf, int N);

// Writes the smallest element to *min and the largest to *max; either address may be null.
template <class T>
void dbuff_minmax(T* dbuf, int N, T* min, T* max);

// Sets the first N elements to value with a caller-given launch shape.
template <class T>
void dbuff_setall(T* dbuf, int N, T value, int nblocks, int nthreads);

// Launch shapes of the two reductions for N elements.
void dbuff_sum_shape(int N, int* nblocks, int* nthreads);
void dbuff_minmax_shape(int N, int* nblocks, int* nthreads);

// The tree sum's shape: P partials for N elements, run in blocks of up to
// dbuff_sum_tree_block threads; the last dbuff_sum_tree_host_partials
// partials are folded on the host.
constexpr int dbuff_sum_tree_per_thread = 16;
constexpr int dbuff_sum_tree_max_partials = 1 << 18;
constexpr int dbuff_sum_tree_block = 256;
constexpr int dbuff_sum_tree_host_partials = 1024;
int dbuff_sum_tree_partials(int N);

template <class T>
RUVIDEZ_KERNEL void dbuff_sum_kf(T* dbuf, int N, T* partial);
template <class T>
RUVIDEZ_KERNEL void dbuff_sum_tree_kf(T* dbuf, int N, T* partial);
template <class T>
RUVIDEZ_KERNEL void dbuff_sum_fold_kf(T* partial, int half);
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
