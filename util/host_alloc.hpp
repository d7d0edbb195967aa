// Host buffers of the GPU passes: a non-throwing array allocation that yields
// null on failure, and the std::malloc family for buffers that grow in place
// or that callers take over and release with std::free. The tests can make a
// chosen allocation fail (util/detail/fault_injection.hpp).
#pragma once

#include <cstddef>
#include <new>

namespace ruvidez {
namespace util {

// True when the tests' armed hook says this allocation fails (and counts it).
bool host_allocation_should_fail();

template <class T>
T* new_host_array(long long count) {
  if (count < 0 || host_allocation_should_fail()) return nullptr;
  return new (std::nothrow) T[static_cast<size_t>(count)]();
}

template <class T>
void delete_host_array(T** p) {
  if (*p != nullptr) {
    delete[] * p;
    *p = nullptr;
  }
}

// An owned host array from new_host_array, released when it goes out of
// scope; data is null when the allocation failed.
template <class T>
struct host_array {
  T* data;
  explicit host_array(long long count) : data(new_host_array<T>(count)) {}
  ~host_array() { delete_host_array(&data); }
  host_array(const host_array&) = delete;
  host_array& operator=(const host_array&) = delete;
};

// std::malloc and std::realloc; release with std::free. A failed
// host_realloc leaves p as it was, as std::realloc does.
void* host_malloc(size_t bytes);
void* host_realloc(void* p, size_t bytes);

}  // namespace util
}  // namespace ruvidez
