// The scalar operations vocabulary of the power map (power_map.hpp):
// one float, on host and device, through the devmath functions that every
// evaluation of the fractal uses. With it the power map is the level-set
// function's own arithmetic, operation for operation.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/device_math.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

struct mt_scalar_ops {
  using value = float;
  using mask = bool;

  RUVIDEZ_HD static float splat(float f) { return f; }
  RUVIDEZ_HD static float add(float a, float b) { return a + b; }
  RUVIDEZ_HD static float sub(float a, float b) { return a - b; }
  RUVIDEZ_HD static float mul(float a, float b) { return a * b; }
  RUVIDEZ_HD static float div(float a, float b) { return a / b; }
  RUVIDEZ_HD static float sqrt(float a) { return ::sqrtf(a); }
  RUVIDEZ_HD static bool gt(float a, float b) { return a > b; }
  RUVIDEZ_HD static bool ge(float a, float b) { return a >= b; }
  RUVIDEZ_HD static float select(bool m, float a, float b) { return m ? b : a; }
  RUVIDEZ_HD static float acos(float a) { return devmath::acosf(a); }
  RUVIDEZ_HD static float atan2(float y, float x) { return devmath::atan2f(y, x); }
  RUVIDEZ_HD static float pow8(float a) { return devmath::pow8f(a); }
  RUVIDEZ_HD static void sincos(float a, float* s, float* c) { devmath::sincosf(a, s, c); }
  RUVIDEZ_HD static float quiet_nan() { return __builtin_nanf(""); }
  RUVIDEZ_HD static bool eq(float a, float b) { return a == b; }
  RUVIDEZ_HD static bool same(float a, float b) {
#if RUVIDEZ_DEVICE_CODE
    return __float_as_uint(a) == __float_as_uint(b);
#else
    uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub;
#endif
  }
  RUVIDEZ_HD static bool both(bool m, bool n) { return m && n; }
  RUVIDEZ_HD static bool but_not(bool m, bool n) { return m && !n; }
};

}  // namespace fractallevelset
}  // namespace ruvidez
