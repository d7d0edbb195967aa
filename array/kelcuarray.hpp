// cuarray<T>: an owning array of `length` elements at `data`.
//
// The record holds nothing but the count and the pointer, so it can be copied
// byte for byte to the device; _device_send_overwrite builds such a device
// copy (a device record whose data points to a device buffer) and stores its
// address in the caller's variable. The host array does not track its device
// copies. The buffer comes from new[] and goes back through delete[], in host
// code only: the destructor is host code, so on the cuda backend a kernel
// that would end an array's life does not compile (its buffer, or a device
// copy's from cudaMalloc, is no memory a GPU's device free() may take). On
// the host backend, where kernels are host code, an array whose life ends in
// a kernel releases nothing and faults the kernel, as a GPU would.
//
// resize never throws: when the new buffer cannot be allocated it returns
// kelcu_failure and leaves the array as it was, so a caller holding a mesh
// or a state table learns of the failure instead of losing the data.
#pragma once

#include <cstddef>
#include <new>

#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/host_alloc.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

template <class T>
struct cuarray {
  int length;
  T* data;

  RUVIDEZ_HD cuarray() : length(0), data(nullptr) {}

  ~cuarray() {
    if (data == nullptr) return;
    if (running_on_device()) {
      device_code_free(data);
      return;
    }
    delete[] data;
  }

  cuarray(const cuarray&) = delete;
  cuarray& operator=(const cuarray&) = delete;

  // Changes the element count to n, keeping the leading elements; new ones
  // take T's default value. n <= 0 leaves a zero-length buffer. Returns
  // kelcu_success, or kelcu_failure (array unchanged) when a positive n
  // cannot be allocated.
  int resize(int n) {
    if (n == length) return kelcu_success;
    if (n > 0) {
      T* fresh = util::new_host_array<T>(n);
      if (fresh == nullptr) return kelcu_failure;
      if (data != nullptr) {
        const int keep = length < n ? length : n;
        for (int i = 0; i < keep; ++i) fresh[i] = data[i];
        delete[] data;
      }
      data = fresh;
      length = n;
    } else {
      delete[] data;
      length = 0;
      // Should even this fail, the array is empty without a buffer, as a fresh one.
      data = new (std::nothrow) T[0];
    }
    return kelcu_success;
  }

  // Replaces the device copy that *dptr points to (if any) by a fresh copy of
  // this array. Returns 1, or the failed step: -1 device record, -2 device
  // buffer, -3 copying the record or the elements, -4 making the record of a
  // bufferless array. On a failure everything allocated in this call is
  // released, *dptr is left null (a record whose copy failed would hold
  // whatever the device memory held, so it is never handed out), and the
  // runtime's error is consumed: the code is the report.
  int _device_send_overwrite(cuarray<T>** dptr);

  // Releases a device copy made by _device_send_overwrite and nulls the variable.
  static void _device_release(cuarray<T>** dptr);
};

namespace detail {
// A host-side image of a device record. Cleared before it goes out of scope,
// so the host destructor never touches a device address.
template <class T>
struct staged_record {
  cuarray<T> rec;
  ~staged_record() {
    rec.data = nullptr;
    rec.length = 0;
  }
};
}  // namespace detail

template <class T>
void cuarray<T>::_device_release(cuarray<T>** dptr) {
  if (*dptr == nullptr) return;
  detail::staged_record<T> staged;
  if (copy_to_host(&staged.rec, *dptr, 1) == kelcu_success && staged.rec.data != nullptr) cudaFree(staged.rec.data);
  cudaFree(*dptr);
  *dptr = nullptr;
}

template <class T>
int cuarray<T>::_device_send_overwrite(cuarray<T>** dptr) {
  _device_release(dptr);
  const bool has_buffer = length >= 0 && data != nullptr;
  device_buffer<cuarray<T>> record(1);
  if (!record.ok()) return has_buffer ? -1 : -4;
  detail::staged_record<T> staged;
  if (has_buffer) {
    // Not a device_buffer: a zero-length array gets a zero-byte block of its own, as a host one does.
    if (cudaMalloc(reinterpret_cast<void**>(&staged.rec.data), static_cast<size_t>(length) * sizeof(T)) !=
        cudaSuccess) {
      cudaGetLastError();
      staged.rec.data = nullptr;
      return -2;
    }
    staged.rec.length = length;
  }
  if (copy_to_device(record.data(), &staged.rec, 1) != kelcu_success ||
      (has_buffer && copy_to_device(staged.rec.data, data, length) != kelcu_success)) {
    cudaFree(staged.rec.data);
    return has_buffer ? -3 : -4;
  }
  *dptr = record.release();
  return kelcu_success;
}

// Self-checks for cuarray<float>: a GPU sum through a device copy.
RUVIDEZ_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* result);
float test_cuarray_sum(cuarray<float>* q);
void test_cuarray();

}  // namespace ruvidez
