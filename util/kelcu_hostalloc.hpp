// Host buffers of the GPU passes: a non-throwing array allocation that yields
// null on failure. The tests can make a chosen allocation fail
// (util/detail/fault_injection.hpp).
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

}  // namespace util
}  // namespace ruvidez
