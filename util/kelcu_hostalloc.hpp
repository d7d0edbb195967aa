// Host buffers of the GPU passes: a non-throwing array allocation that yields
// null on failure, with a test hook that makes a chosen allocation fail.
//
// fail_host_allocation(k) arms the hook: counting from the next call, the k-th
// new_host_array returns null as if memory were exhausted; k <= 0 disarms it.
// Device allocations have their own hook in the runtime stand-in.
#pragma once

#include <cstddef>
#include <new>

namespace ruvidez {
namespace util {

// True when the armed hook says this allocation fails (and counts it).
bool host_allocation_should_fail();
void fail_host_allocation(int k);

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

}  // namespace util
}  // namespace ruvidez
