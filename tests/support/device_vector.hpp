// A device copy of a host vector for the tests: it owns its device memory,
// and every copy in or out is checked, so a test that reads a buffer back
// never compares against memory that was not copied.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "util/device_buffer.hpp"

namespace ruvidez_test {

template <class T>
struct device_vector {
  // At least one element, so that an empty vector still has a device address to hand out.
  explicit device_vector(const std::vector<T>& v)
      : buffer(v.empty() ? 1 : static_cast<long long>(v.size())), ptr(buffer.data()), n(v.size()) {
    EXPECT_TRUE(buffer.ok()) << "no device memory for " << v.size() << " elements";
    EXPECT_EQ(ruvidez::copy_to_device(ptr, v.data(), static_cast<long long>(n)), ruvidez::kelcu_success);
  }
  std::vector<T> read() const {
    std::vector<T> v(n);
    EXPECT_EQ(ruvidez::copy_to_host(v.data(), ptr, static_cast<long long>(n)), ruvidez::kelcu_success);
    return v;
  }

  ruvidez::device_buffer<T> buffer;
  T* ptr;
  size_t n;
};

}  // namespace ruvidez_test
