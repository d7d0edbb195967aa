// The double-precision vocabulary of the power map (power_map.hpp): one
// double, on host and device, through the devmath double functions
// (math/device_math.hpp). With it the one power map, cycle watch included,
// is the double field's arithmetic: the same operations in the same order
// as the float map, each rounded to double.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "levelset/power_map.hpp"
#include "math/device_math.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

struct mt_scalar_ops_double {
  using value = double;
  using mask = bool;

  RUVIDEZ_HD static double splat(double f) { return f; }
  RUVIDEZ_HD static double add(double a, double b) { return a + b; }
  RUVIDEZ_HD static double sub(double a, double b) { return a - b; }
  RUVIDEZ_HD static double mul(double a, double b) { return a * b; }
  RUVIDEZ_HD static double div(double a, double b) { return a / b; }
  RUVIDEZ_HD static double sqrt(double a) { return ::sqrt(a); }
  RUVIDEZ_HD static bool gt(double a, double b) { return a > b; }
  RUVIDEZ_HD static bool ge(double a, double b) { return a >= b; }
  RUVIDEZ_HD static double select(bool m, double a, double b) { return m ? b : a; }
  RUVIDEZ_HD static double acos(double a) { return devmath::acos(a); }
  RUVIDEZ_HD static double atan2(double y, double x) { return devmath::atan2(y, x); }
  RUVIDEZ_HD static double pow8(double a) { return devmath::pow8(a); }
  RUVIDEZ_HD static void sincos(double a, double* s, double* c) { devmath::sincos(a, s, c); }
  RUVIDEZ_HD static double quiet_nan() { return __builtin_nan(""); }
  RUVIDEZ_HD static bool eq(double a, double b) { return a == b; }
  RUVIDEZ_HD static bool same(double a, double b) {
#if RUVIDEZ_DEVICE_CODE
    return __double_as_longlong(a) == __double_as_longlong(b);
#else
    uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub;
#endif
  }
  RUVIDEZ_HD static bool both(bool m, bool n) { return m && n; }
  RUVIDEZ_HD static bool but_not(bool m, bool n) { return m && !n; }
};

template <>
struct mt_map_constants<mt_scalar_ops_double> {
  static constexpr double smallest_normal = 0x1p-1022;
};

}  // namespace fractallevelset
}  // namespace ruvidez
