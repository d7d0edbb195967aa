// cuvec2i: a 2-vector of 32-bit signed ints x, y, usable on host and device.
//
// A plain value of 2 contiguous ints (standard layout, copied byte for byte
// to the device). Its operators are the integer operations: * and / work
// component-wise, / truncating toward zero, and scalar / vector divides the
// scalar by each component. Division by zero and overflow (negating or
// dividing the most negative int by -1) are outside the domain. Indexing
// never faults: any index other than 1 selects x. There is no matrix
// partner and there are no free functions. The operators are those of the
// vector family (cuvec_family.hpp).
#pragma once

#include <cmath>

#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec2i;
namespace detail {
template <>
struct vec_traits<cuvec2i> {
  using type = cuvec2i;
  using elem = int;
  static constexpr int n = 2;
};
}  // namespace detail

struct cuvec2i {
  int x;
  int y;

  RUVIDEZ_HD cuvec2i() : x(0), y(0) {}
  RUVIDEZ_HD cuvec2i(const int& vx, const int& vy) : x(vx), y(vy) {}

  RUVIDEZ_HD int& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const int& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

}  // namespace ruvidez
