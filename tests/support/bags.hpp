// A triangle bag as the tests read it: its floats, and its area as the sum
// of its triangles' areas in double precision.
#pragma once

#include <vector>

#include "levelset/kelcufracls_bagoftriangles.hpp"

namespace ruvidez_test {

inline std::vector<float> bag_floats(const ruvidez::fractallevelset::bagoftriangles& bag) {
  return std::vector<float>(bag.trianglebuffer.data, bag.trianglebuffer.data + bag.trianglebuffer.length);
}

inline double bag_area(const ruvidez::fractallevelset::bagoftriangles& bag) {
  double a = 0.0;
  for (int i = 0; i < bag.triangle_count(); ++i) a += ruvidez::fractallevelset::bag_triangle(bag, i).area();
  return a;
}

}  // namespace ruvidez_test
