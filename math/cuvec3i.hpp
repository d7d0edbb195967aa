// cuvec3i: a 3-vector of 32-bit signed ints x, y, z, usable on host and device.
//
// A plain value of 3 contiguous ints (standard layout, copied byte for byte
// to the device). Its operators are the integer operations: * and / work
// component-wise, / truncating toward zero, and scalar / vector divides the
// scalar by each component. Division by zero and overflow (negating or
// dividing the most negative int by -1) are outside the domain. Indexing
// never faults: any index other than 1 and 2 selects x. There is no matrix
// partner and there are no free functions. The operators are those of the
// vector family (cuvec_family.hpp).
#pragma once

#include <cmath>

#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec3i;
namespace detail {
template <>
struct vec_traits<cuvec3i> {
  using type = cuvec3i;
  using elem = int;
  static constexpr int n = 3;
};
}  // namespace detail

struct cuvec3i {
  int x;
  int y;
  int z;

  RUVIDEZ_HD cuvec3i() : x(0), y(0), z(0) {}
  RUVIDEZ_HD cuvec3i(const int& vx, const int& vy, const int& vz) : x(vx), y(vy), z(vz) {}

  RUVIDEZ_HD int& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const int& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

}  // namespace ruvidez
