// Device memory with an owner, and copies that say whether they happened.
//
// device_buffer<T> owns `size()` elements of device memory from cudaMalloc
// and frees them when it goes out of scope. It never throws: an allocation
// that fails leaves an empty buffer whose ok() is false, and the runtime's
// pending allocation error is consumed, so that it does not resurface as the
// error of a later, unrelated launch. A buffer of 0 elements is ok() and may
// hold a null pointer, as the real runtime may give for 0 bytes. Buffers move
// but do not copy.
//
// error() keeps the runtime's code of a failed allocation (cudaSuccess when
// the buffer is ok()), for the caller's message.
//
// copy_to_device / copy_to_host return kelcu_success or kelcu_failure. A
// failed copy consumes the runtime's pending error as well: its status is the
// report, and the caller decides what to print; the optional last argument
// receives the runtime's code for that message. A copy of 0 elements
// succeeds without calling the runtime. Allocations and copies notice a
// sticky error (a lost context, util/gpu_state.hpp) while they consume it.
//
// Host code only: device code receives the raw pointer (data()).
#pragma once

#include <cstddef>

#include "util/defs.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"

namespace ruvidez {

template <class T>
class device_buffer {
 public:
  device_buffer() = default;

  explicit device_buffer(long long count) {
    if (count < 0) return;
    if (count == 0) {
      ok_ = true;
      return;
    }
    void* p = nullptr;
    const cudaError_t err = cudaMalloc(&p, static_cast<size_t>(count) * sizeof(T));
    if (err != cudaSuccess || p == nullptr) {
      take_last_error();
      error_ = err != cudaSuccess ? err : cudaErrorMemoryAllocation;
      return;
    }
    data_ = static_cast<T*>(p);
    size_ = count;
    ok_ = true;
  }

  ~device_buffer() { reset(); }

  device_buffer(device_buffer&& other) noexcept
      : data_(other.data_), size_(other.size_), ok_(other.ok_), error_(other.error_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.ok_ = false;
    other.error_ = cudaSuccess;
  }

  device_buffer& operator=(device_buffer&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = other.data_;
      size_ = other.size_;
      ok_ = other.ok_;
      error_ = other.error_;
      other.data_ = nullptr;
      other.size_ = 0;
      other.ok_ = false;
      other.error_ = cudaSuccess;
    }
    return *this;
  }

  device_buffer(const device_buffer&) = delete;
  device_buffer& operator=(const device_buffer&) = delete;

  // True when the buffer holds the elements it was asked for.
  bool ok() const { return ok_; }
  // Why the allocation failed: cudaErrorMemoryAllocation, or whatever else the runtime said.
  cudaError_t error() const { return error_; }
  T* data() const { return data_; }
  long long size() const { return size_; }
  size_t bytes() const { return static_cast<size_t>(size_) * sizeof(T); }

  // Frees the memory; the buffer is then empty and not ok().
  void reset() {
    if (data_ != nullptr) cudaFree(data_);
    data_ = nullptr;
    size_ = 0;
    ok_ = false;
  }

  // Hands the memory to the caller, who frees it with cudaFree; the buffer is then empty.
  T* release() {
    T* p = data_;
    data_ = nullptr;
    size_ = 0;
    ok_ = false;
    return p;
  }

 private:
  T* data_ = nullptr;
  long long size_ = 0;
  bool ok_ = false;
  cudaError_t error_ = cudaSuccess;
};

namespace detail {
// The status of a copy the runtime made (or refused), its pending error consumed.
inline int copy_status(cudaError_t err, cudaError_t* error) {
  if (error != nullptr) *error = err;
  if (err == cudaSuccess) return kelcu_success;
  take_last_error();
  return kelcu_failure;
}
// A copy that never reaches the runtime: 0 elements succeed, a negative count is refused.
inline int uncopied_status(long long count, cudaError_t* error) {
  if (error != nullptr) *error = count == 0 ? cudaSuccess : cudaErrorInvalidValue;
  return count == 0 ? kelcu_success : kelcu_failure;
}
}  // namespace detail

// Copies count elements from host memory to device memory.
template <class T>
int copy_to_device(T* device, const T* host, long long count, cudaError_t* error = nullptr) {
  if (count <= 0) return detail::uncopied_status(count, error);
  return detail::copy_status(cudaMemcpy(device, host, static_cast<size_t>(count) * sizeof(T), cudaMemcpyHostToDevice),
                             error);
}

// Copies count elements from device memory to host memory.
template <class T>
int copy_to_host(T* host, const T* device, long long count, cudaError_t* error = nullptr) {
  if (count <= 0) return detail::uncopied_status(count, error);
  return detail::copy_status(cudaMemcpy(host, device, static_cast<size_t>(count) * sizeof(T), cudaMemcpyDeviceToHost),
                             error);
}

// The whole buffer from or to host memory of the same length.
template <class T>
int copy_to_device(device_buffer<T>& device, const T* host, cudaError_t* error = nullptr) {
  return copy_to_device(device.data(), host, device.size(), error);
}
template <class T>
int copy_to_host(T* host, const device_buffer<T>& device, cudaError_t* error = nullptr) {
  return copy_to_host(host, device.data(), device.size(), error);
}

}  // namespace ruvidez
