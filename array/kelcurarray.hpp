// curarray<T>: a ragged array of N sub-arrays, kept as a host copy and a
// device copy on one GPU.
//
// The host copy owns three host tables of N entries (lengths `Narr`, host
// buffers `hostarrays`, device buffer addresses `devarrays`) and the host
// buffers. The device copy is a record of the same type in device memory whose
// `Narr` and `devarrays` name device tables holding the lengths and the same
// device buffer addresses (its `devptr` and `hostarrays` are null), so a kernel
// given `devptr` can walk every sub-array. The record is copied byte for byte
// between host and device, so it holds nothing but these six fields.
//
// Lifecycle: curarray_device_send creates the device copy on the current GPU;
// curarray_push brings it up to the host copy (lengths, buffers, contents);
// curarray_pull brings the host copy up to it, adopting lengths changed on
// the device; curarray_device_delete (or the destructor) releases it. Host
// edits are invisible on the device until a push, device writes on the host
// until a pull. After a push or pull, device length j equals Narr[j] and
// device address j equals devarrays[j], except for a sub-array whose buffer
// could not be allocated or whose contents could not be copied: it is left
// empty (length 0, null buffer) on the side being written, and the operation
// returns kelcu_failure. No side ever shows a length without a buffer, or
// contents that are not the other side's, as current.
//
// Push, pull, delete and the destructor make `device` the current GPU for their
// work and restore the caller's current GPU afterwards. Push and pull need a
// device copy and an N unchanged since it was made; without a device copy
// they do nothing and return kelcu_failure. Runtime errors are never fatal:
// push and pull report their own failures, and errors left pending before
// them, in cuda_errortrap's form under the labels "curarray_push cuda error:",
// "dbg1", "dbg2", "dbg3" and "<j> dbg <length>", and leave no error pending.
// Every copy's status is checked; what each failure leaves is said at push
// and pull below.
// One host thread at a time per array; kernels using the device copy must be
// finished before a push, pull or delete.
#pragma once

#include <cstdio>

#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/host_alloc.hpp"
#include "util/host_device.hpp"
#include "util/kelcu_cudafunctions.hpp"

namespace ruvidez {

template <class T>
struct curarray;

template <class T>
int curarray_device_delete(curarray<T>* q);
template <class T>
void curarray_host_release(curarray<T>* q);
namespace detail {
// Every host buffer and the three host tables; the device copy is not touched.
template <class T>
void curarray_release_host_memory(curarray<T>* q);
}  // namespace detail

template <class T>
struct curarray {
  int device;           // GPU holding the device copy; -1 when there is none
  curarray<T>* devptr;  // device address of the device copy, or null (null in the device copy)
  int N;                // number of sub-arrays
  int* Narr;            // N lengths (a device table in the device copy)
  T** hostarrays;       // N host buffers, null for an empty sub-array (null in the device copy)
  T** devarrays;        // N device buffer addresses, null for none (a device table in the device copy)

  RUVIDEZ_HD curarray() : device(-1), devptr(nullptr), N(0), Narr(nullptr), hostarrays(nullptr), devarrays(nullptr) {}

  // On the host: releases the device copy (if any) and all host memory. A
  // record whose life ends on the device only forgets its fields: the device
  // copy's tables belong to the host copy's curarray_device_delete.
  RUVIDEZ_HD ~curarray() {
#if RUVIDEZ_DEVICE_CODE
    forget();
#else
    if (running_on_device()) {
      forget();
    } else {
      curarray_host_release(this);
    }
#endif
  }

  curarray(const curarray&) = delete;
  curarray& operator=(const curarray&) = delete;

  RUVIDEZ_HD void forget() {
    device = -1;
    devptr = nullptr;
    N = 0;
    Narr = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
  }
};

namespace detail {

// A host-side image of a device record. Its fields name device memory, so it
// forgets them before it goes out of scope and the host destructor releases nothing.
template <class T>
struct curarray_staging {
  curarray<T> rec;
  ~curarray_staging() { rec.forget(); }
};

// Makes `device` current for the lifetime of the guard and restores the
// caller's current GPU afterwards. Nothing is switched for a negative device.
struct current_device_guard {
  int saved = -1;
  bool switched = false;
  explicit current_device_guard(int device) {
    if (device < 0) return;
    if (cudaGetDevice(&saved) != cudaSuccess) return;
    switched = true;
    if (saved != device) cudaSetDevice(device);
  }
  ~current_device_guard() {
    int now = -1;
    if (switched && (cudaGetDevice(&now) != cudaSuccess || now != saved)) cudaSetDevice(saved);
  }
  current_device_guard(const current_device_guard&) = delete;
  current_device_guard& operator=(const current_device_guard&) = delete;
};

// Temporary host copies of the two device tables.
template <class T>
struct curarray_tables {
  int* lengths = nullptr;
  T** addresses = nullptr;
  explicit curarray_tables(int n) {
    lengths = util::new_host_array<int>(n);
    addresses = util::new_host_array<T*>(n);
  }
  ~curarray_tables() {
    util::delete_host_array(&lengths);
    util::delete_host_array(&addresses);
  }
  bool ok() const { return lengths != nullptr && addresses != nullptr; }
  curarray_tables(const curarray_tables&) = delete;
  curarray_tables& operator=(const curarray_tables&) = delete;
};

}  // namespace detail

// Gives q n empty sub-arrays (all lengths 0, all buffers null); n <= 0 leaves
// it without sub-arrays. Whatever q held before, a device copy included, is
// released first. Returns kelcu_failure (and leaves q without sub-arrays)
// when a host table cannot be allocated.
template <class T>
int curarray_resize(curarray<T>* q, int n) {
  if (q == nullptr) return kelcu_failure;
  if (q->devptr != nullptr) curarray_device_delete(q);
  detail::curarray_release_host_memory(q);
  if (n <= 0) return kelcu_success;
  q->Narr = util::new_host_array<int>(n);
  q->hostarrays = util::new_host_array<T*>(n);
  q->devarrays = util::new_host_array<T*>(n);
  if (q->Narr == nullptr || q->hostarrays == nullptr || q->devarrays == nullptr) {
    util::delete_host_array(&q->Narr);
    util::delete_host_array(&q->hostarrays);
    util::delete_host_array(&q->devarrays);
    return kelcu_failure;
  }
  q->N = n;
  return kelcu_success;
}

// Gives sub-array j the length n on the host, keeping its leading elements and
// filling new ones with T's zero. n <= 0 releases the buffer. An index outside
// 0..N-1 changes nothing (kelcu_failure), as does a failed allocation, which
// leaves the sub-array as it was.
template <class T>
int curarray_resize_subarray(curarray<T>* q, int j, int n) {
  if (q == nullptr || j < 0 || j >= q->N) return kelcu_failure;
  const int old = q->Narr[j];
  if (n == old) return kelcu_success;
  if (n <= 0) {
    util::delete_host_array(&q->hostarrays[j]);
    q->Narr[j] = 0;
    return kelcu_success;
  }
  T* fresh = util::new_host_array<T>(n);
  if (fresh == nullptr) return kelcu_failure;
  const int keep = old < n ? old : n;
  for (int k = 0; k < keep; ++k) fresh[k] = q->hostarrays[j][k];
  for (int k = keep; k < n; ++k) fresh[k] = T(0);
  util::delete_host_array(&q->hostarrays[j]);
  q->hostarrays[j] = fresh;
  q->Narr[j] = n;
  return kelcu_success;
}

namespace detail {

// Frees the device copy named by q->devarrays and the two device tables and
// record given here; q is then without a device copy (devptr null, device -1).
template <class T>
void curarray_free_device_copy(curarray<T>* q, int* lengths, T** addresses) {
  for (int j = 0; j < q->N; ++j) {
    if (q->devarrays[j] != nullptr) cudaFree(q->devarrays[j]);
    q->devarrays[j] = nullptr;
  }
  if (addresses != nullptr) cudaFree(addresses);
  if (lengths != nullptr) cudaFree(lengths);
  if (q->devptr != nullptr) cudaFree(q->devptr);
  q->devptr = nullptr;
  q->device = -1;
}

// The device record and its two tables as push and pull read them: the
// record into `staged`, the tables into `dev`. On failure the runtime's code
// is in *err (the record's N differing from the host's counts as an invalid
// value) and nothing has changed.
template <class T>
int curarray_read_record(const curarray<T>* q, curarray_staging<T>& staged, cudaError_t* err) {
  if (copy_to_host(&staged.rec, q->devptr, 1, err) != kelcu_success) return kelcu_failure;
  if (staged.rec.N != q->N) {
    *err = cudaErrorInvalidValue;
    return kelcu_failure;
  }
  return kelcu_success;
}
template <class T>
int curarray_read_tables(const curarray<T>* q, const curarray_staging<T>& staged, curarray_tables<T>& dev,
                         cudaError_t* err) {
  if (copy_to_host(dev.addresses, staged.rec.devarrays, q->N, err) != kelcu_success) return kelcu_failure;
  return copy_to_host(dev.lengths, staged.rec.Narr, q->N, err);
}

}  // namespace detail

// Creates the device copy on the current GPU (replacing an existing one): the
// length table, one buffer per non-empty sub-array with its contents, the
// address table and the record. This does not switch GPUs. If any step fails,
// everything allocated here is released, q is left without a device copy
// (devptr null, device -1) and kelcu_failure is returned.
template <class T>
int curarray_device_send(curarray<T>* q) {
  if (q == nullptr) return kelcu_failure;
  if (q->devptr != nullptr) curarray_device_delete(q);
  for (int j = 0; j < q->N; ++j) {
    if (q->devarrays[j] != nullptr) cudaFree(q->devarrays[j]);
    q->devarrays[j] = nullptr;
  }
  int current = 0;
  cudaGetDevice(&current);
  q->device = current;

  // Everything is held by owners until the record is in place, so a failure
  // at any step frees what the earlier ones made.
  device_buffer<int> lengths(q->N);
  device_buffer<T*> addresses(q->N);
  device_buffer<curarray<T>> record(1);
  device_buffer<T>* buffers = util::new_host_array<device_buffer<T>>(q->N);
  bool ok = lengths.ok() && copy_to_device(lengths, q->Narr) == kelcu_success && buffers != nullptr;
  for (int j = 0; ok && j < q->N; ++j) {
    if (q->Narr[j] <= 0) continue;
    buffers[j] = device_buffer<T>(q->Narr[j]);
    ok = buffers[j].ok() && copy_to_device(buffers[j], q->hostarrays[j]) == kelcu_success;
    q->devarrays[j] = buffers[j].data();
  }
  detail::curarray_staging<T> staged;
  staged.rec.device = q->device;
  staged.rec.devptr = nullptr;
  staged.rec.N = q->N;
  staged.rec.Narr = lengths.data();
  staged.rec.hostarrays = nullptr;
  staged.rec.devarrays = addresses.data();
  ok = ok && addresses.ok() && copy_to_device(addresses, q->devarrays) == kelcu_success && record.ok() &&
       copy_to_device(record, &staged.rec) == kelcu_success;
  if (ok) {
    for (int j = 0; j < q->N; ++j) buffers[j].release();
    lengths.release();
    addresses.release();
    q->devptr = record.release();
  } else {
    for (int j = 0; j < q->N; ++j) q->devarrays[j] = nullptr;
    q->device = -1;
  }
  util::delete_host_array(&buffers);
  return ok ? kelcu_success : kelcu_failure;
}

// Brings the device copy up to the host copy. A sub-array whose length or
// device address no longer matches the device tables gets a fresh device
// buffer of its host length (none for length 0); every non-empty sub-array's
// contents are then copied to the device, and the tables and the record are
// rewritten. Failures, reported under the push's label, never leave the
// device showing old contents as current, nor a block that nobody frees:
//   - reading the record or the tables, or no host memory for their copies
//     (reported as the runtime's out-of-memory): nothing changes;
//   - a device buffer that cannot be allocated, or contents that cannot be
//     copied: that sub-array is left empty on the device (length 0, no buffer);
//   - writing the tables or the record: the device tables may name buffers
//     freed above, so the device copy is released (devptr null, device -1).
// The result is then kelcu_failure. The host copy is never changed.
template <class T>
int curarray_push(curarray<T>* q) {
  if (q == nullptr) return kelcu_failure;
  if (q->devptr == nullptr) return kelcu_failure;
  const char* label = "curarray_push cuda error:";
  detail::current_device_guard on(q->device);
  detail::curarray_staging<T> staged;
  cudaError_t err = cudaSuccess;
  if (detail::curarray_read_record(q, staged, &err) != kelcu_success) {
    cuda_errorreport(label, err);
    return kelcu_failure;
  }
  detail::curarray_tables<T> dev(q->N);
  if (!dev.ok()) {
    cuda_errorreport(label, cudaErrorMemoryAllocation);
    cuda_errortrap(label);
    return kelcu_failure;
  }
  if (detail::curarray_read_tables(q, staged, dev, &err) != kelcu_success) {
    cuda_errorreport(label, err);
    return kelcu_failure;
  }

  cudaError_t first = cudaSuccess;  // the first failure, for the report
  for (int j = 0; j < q->N; ++j) {
    if (q->Narr[j] != dev.lengths[j] || q->devarrays[j] != dev.addresses[j]) {
      if (dev.addresses[j] != nullptr) cudaFree(dev.addresses[j]);
      q->devarrays[j] = nullptr;
      if (q->Narr[j] > 0) {
        device_buffer<T> fresh(q->Narr[j]);
        if (!fresh.ok() && first == cudaSuccess) first = fresh.error();
        q->devarrays[j] = fresh.release();
      }
    }
    if (q->Narr[j] > 0 && q->devarrays[j] != nullptr &&
        copy_to_device(q->devarrays[j], q->hostarrays[j], q->Narr[j], &err) != kelcu_success) {
      // The buffer would show old contents as current.
      cudaFree(q->devarrays[j]);
      q->devarrays[j] = nullptr;
      if (first == cudaSuccess) first = err;
    }
    // A kernel must never see a length without a buffer.
    dev.addresses[j] = q->devarrays[j];
    dev.lengths[j] = q->devarrays[j] != nullptr ? q->Narr[j] : 0;
  }
  staged.rec.device = q->device;
  staged.rec.N = q->N;
  staged.rec.devptr = nullptr;
  staged.rec.hostarrays = nullptr;
  if (copy_to_device(staged.rec.Narr, dev.lengths, q->N, &err) != kelcu_success ||
      copy_to_device(staged.rec.devarrays, dev.addresses, q->N, &err) != kelcu_success ||
      copy_to_device(q->devptr, &staged.rec, 1, &err) != kelcu_success) {
    detail::curarray_free_device_copy(q, staged.rec.Narr, staged.rec.devarrays);
    if (first == cudaSuccess) first = err;
  }
  if (first != cudaSuccess) cuda_errorreport(label, first);
  cuda_errortrap(label);  // an error left pending by the caller is reported here too
  return first == cudaSuccess ? kelcu_success : kelcu_failure;
}

// Brings the host copy up to the device copy: adopts the device addresses, and
// for every sub-array whose device length differs replaces the host buffer by
// one of the new length; then copies every sub-array's contents to the host.
// Failures are reported under the pull's labels ("dbg2" for the record, "dbg3"
// for the tables and their host copies, "<j> dbg <length>" for sub-array j,
// with the runtime's out-of-memory string for a host buffer that cannot be
// allocated) and make the result kelcu_failure:
//   - reading the record or the tables, or no host memory for their copies:
//     the host copy is left as it was;
//   - a host buffer that cannot be allocated, or contents that cannot be
//     copied: that sub-array is left empty on the host (length 0, no buffer),
//     never holding contents that are not the device's.
// The device addresses are adopted in every case but the first, so the device
// buffers stay owned by the device copy and are freed with it.
template <class T>
int curarray_pull(curarray<T>* q) {
  if (q == nullptr) return kelcu_failure;
  if (q->devptr == nullptr) return kelcu_failure;
  detail::current_device_guard on(q->device);
  cuda_errortrap("dbg1");
  detail::curarray_staging<T> staged;
  cudaError_t err = cudaSuccess;
  if (detail::curarray_read_record(q, staged, &err) != kelcu_success) {
    cuda_errorreport("dbg2", err);
    return kelcu_failure;
  }
  detail::curarray_tables<T> dev(q->N);
  cuda_errortrap("dbg2");
  if (!dev.ok()) {
    cuda_errorreport("dbg3", cudaErrorMemoryAllocation);
    return kelcu_failure;
  }
  if (detail::curarray_read_tables(q, staged, dev, &err) != kelcu_success) {
    cuda_errorreport("dbg3", err);
    return kelcu_failure;
  }
  cuda_errortrap("dbg3");

  int status = kelcu_success;
  for (int j = 0; j < q->N; ++j) {
    q->devarrays[j] = dev.addresses[j];
    if (q->Narr[j] != dev.lengths[j]) {
      util::delete_host_array(&q->hostarrays[j]);
      q->Narr[j] = 0;
      if (dev.lengths[j] > 0) {
        q->hostarrays[j] = util::new_host_array<T>(dev.lengths[j]);
        if (q->hostarrays[j] != nullptr) {
          q->Narr[j] = dev.lengths[j];
        } else {
          char label[50];
          std::snprintf(label, sizeof(label), "%d dbg %d", j, dev.lengths[j]);
          cuda_errorreport(label, cudaErrorMemoryAllocation);
          status = kelcu_failure;
        }
      }
    }
    if (q->hostarrays[j] != nullptr && q->devarrays[j] != nullptr &&
        copy_to_host(q->hostarrays[j], q->devarrays[j], q->Narr[j], &err) != kelcu_success) {
      char label[50];
      std::snprintf(label, sizeof(label), "%d dbg %d", j, q->Narr[j]);
      cuda_errorreport(label, err);
      util::delete_host_array(&q->hostarrays[j]);
      q->Narr[j] = 0;
      status = kelcu_failure;
    }
  }
  return status;
}

// Releases the device copy: every device buffer, the two device tables and the
// record; then `device` is -1. Without a device copy nothing changes and
// kelcu_meh is returned. If the record cannot be read back, its two tables
// cannot be found: the buffers and the record are freed all the same, and the
// result is kelcu_failure.
template <class T>
int curarray_device_delete(curarray<T>* q) {
  if (q == nullptr || q->devptr == nullptr) return kelcu_meh;
  detail::current_device_guard on(q->device);
  detail::curarray_staging<T> staged;
  const bool have_record = copy_to_host(&staged.rec, q->devptr, 1) == kelcu_success;
  detail::curarray_free_device_copy(q, staged.rec.Narr, staged.rec.devarrays);
  return have_record ? kelcu_success : kelcu_failure;
}

// The host destructor's work: the device copy (if any), then every host buffer
// and the three tables. Touches the runtime only when there is a device copy.
template <class T>
void curarray_host_release(curarray<T>* q) {
  if (q->devptr != nullptr) curarray_device_delete(q);
  q->device = -1;
  detail::curarray_release_host_memory(q);
}

namespace detail {
template <class T>
void curarray_release_host_memory(curarray<T>* q) {
  for (int j = 0; j < q->N; ++j) {
    if (q->hostarrays != nullptr) util::delete_host_array(&q->hostarrays[j]);
    if (q->devarrays != nullptr) q->devarrays[j] = nullptr;
    if (q->Narr != nullptr) q->Narr[j] = 0;
  }
  util::delete_host_array(&q->Narr);
  util::delete_host_array(&q->hostarrays);
  util::delete_host_array(&q->devarrays);
  q->N = 0;
}
}  // namespace detail

// Writes k into element k of every device sub-array (grid-stride over the sub-arrays).
RUVIDEZ_KERNEL void test_kelcurarray1_kf1(curarray<int>* dq);

// Self-check: a 100-array round trip through the device, printing the first
// five lengths after each; returns 1 if a runtime error was pending at the end.
int test_kelcurarray1();

}  // namespace ruvidez
