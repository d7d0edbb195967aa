// cuvec4i: a 4-vector of 32-bit signed ints x, y, z, w, usable on host and device.
//
// A plain value of 4 contiguous ints (standard layout, copied byte for byte
// to the device). Its operators are the integer operations: * and / work
// component-wise, / truncating toward zero, and scalar / vector divides the
// scalar by each component. Division by zero and overflow (negating or
// dividing the most negative int by -1) are outside the domain. Indexing
// never faults: any index other than 1, 2 and 3 selects x. There is no matrix
// partner and there are no free functions. The operators are those of the
// vector family (cuvec_family.hpp).
#pragma once

#include <cmath>

#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec4i;
namespace detail {
template <>
struct vec_traits<cuvec4i> {
  using type = cuvec4i;
  using elem = int;
  static constexpr int n = 4;
};
}  // namespace detail

struct cuvec4i {
  int x;
  int y;
  int z;
  int w;

  RUVIDEZ_HD cuvec4i() : x(0), y(0), z(0), w(0) {}
  RUVIDEZ_HD cuvec4i(const int& vx, const int& vy, const int& vz, const int& vw) : x(vx), y(vy), z(vz), w(vw) {}

  RUVIDEZ_HD int& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const int& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

}  // namespace ruvidez
