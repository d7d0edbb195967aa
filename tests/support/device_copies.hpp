// Device memory for the tests: a device copy of a host vector, and a host
// copy of device memory, each checking its runtime calls.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "util/kelcu_cuda.hpp"

namespace ruvidez_test {

// A new device buffer holding host's elements; the caller frees it (cudaFree).
template <class T>
T* device_copy_of(const std::vector<T>& host) {
  T* dev = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dev), host.size() * sizeof(T)), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(dev, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  return dev;
}

// The first n elements of a device buffer.
template <class T>
std::vector<T> host_copy_of(const T* dev, size_t n) {
  std::vector<T> host(n);
  EXPECT_EQ(cudaMemcpy(host.data(), dev, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
  return host;
}

}  // namespace ruvidez_test
