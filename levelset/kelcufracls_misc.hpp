// Integer sign used by the triangle extraction: -1 below zero, +1 above,
// 0 otherwise (+0, -0 and NaN).
#pragma once

#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

RUVIDEZ_HD inline int isignf(float x) {
  if (x < 0.0f) return -1;
  if (x > 0.0f) return 1;
  return 0;
}

// The same for the double field's values.
RUVIDEZ_HD inline int isignf(double x) {
  if (x < 0.0) return -1;
  if (x > 0.0) return 1;
  return 0;
}

}  // namespace fractallevelset
}  // namespace ruvidez
