// Helpers of the device-buffer and n-d array tests: a device copy of a host
// vector that frees itself, and the numpy summary of an n-d array file.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "util/kelcu_cuda.hpp"

namespace dops_test {

template <class T>
struct device_vector {
  T* ptr = nullptr;
  size_t n = 0;
  explicit device_vector(const std::vector<T>& v) : n(v.size()) {
    cudaMalloc(reinterpret_cast<void**>(&ptr), sizeof(T) * (n > 0 ? n : 1));
    cudaMemcpy(ptr, v.data(), sizeof(T) * n, cudaMemcpyHostToDevice);
  }
  ~device_vector() { cudaFree(ptr); }
  device_vector(const device_vector&) = delete;
  device_vector& operator=(const device_vector&) = delete;
  std::vector<T> read() const {
    std::vector<T> v(n);
    cudaMemcpy(v.data(), ptr, sizeof(T) * n, cudaMemcpyDeviceToHost);
    return v;
  }
};

// One array of a file as numpy read it.
struct ndarray_summary {
  std::string header;  // "rank=R dims=D1,D2,... count=C"
  double min = 0, max = 0, mean = 0, std = 0, frac1 = 0;
};

// Runs the numpy reader on path; types are "float32" or "int32", the last repeating.
// The last element of the result holds the trailing byte count in min.
inline std::vector<ndarray_summary> read_with_numpy(const std::string& path, const std::string& types) {
  const auto r = ruvidez_test::run_command(std::string(RUVIDEZ_PYTHON) + " " + RUVIDEZ_SOURCE_DIR +
                                           "/tests/array/kelcuarray_dops_ndarray.py " + path + " " + types);
  std::vector<ndarray_summary> out;
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    ndarray_summary s;
    if (line.rfind("trailing=", 0) == 0) {
      s.header = "trailing";
      s.min = std::stod(line.substr(9));
      out.push_back(s);
      continue;
    }
    std::istringstream words(line);
    std::string w;
    for (int i = 0; i < 3 && words >> w; ++i) s.header += (i > 0 ? " " : "") + w;
    while (words >> w) {
      const auto eq = w.find('=');
      const std::string key = w.substr(0, eq);
      const double value = std::stod(w.substr(eq + 1));
      if (key == "min") s.min = value;
      if (key == "max") s.max = value;
      if (key == "mean") s.mean = value;
      if (key == "std") s.std = value;
      if (key == "frac1") s.frac1 = value;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace dops_test
