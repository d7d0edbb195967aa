// Helpers of the device-buffer and n-d array tests: the checked device copy
// of a host vector, and the numpy summary of an n-d array file.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/device_vector.hpp"
#include "support/test_support.hpp"

namespace dops_test {

using ruvidez_test::device_vector;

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
