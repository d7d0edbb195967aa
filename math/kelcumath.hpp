// Scalar math constants and helpers shared by every module, on host and device.
//
// Constants: each translation unit holds its own internal copy (namespace-scope
// constexpr), and device code reads the same values. `pi` is deliberately one
// unit in the last place above the double nearest to pi (0x400921FB54442D19):
// printed and derived values depend on it (2*pi = 0x401921FB54442D19,
// pi/2 = 0x3FF921FB54442D19).
//
// Helpers: absolute values that return -0 and NaN unchanged, a modulus that
// adds the modulus once to a negative remainder, a sign-aware integer division,
// NaN-skipping min/max, the angle of a point in [0, 2*pi) and azimuth /
// elevation of a 3-D point. None of them reports an error.
//
// Note: ruvidez::fabs takes a float. Inside namespace ruvidez an unqualified
// fabs(x) finds this one first, also for a double x, which it rounds to
// float; use dabs or ::fabs for doubles there.
#pragma once

#include <cmath>

#include "util/host_device.hpp"

namespace ruvidez {

constexpr double pi = 3.1415926535897936;  // 0x400921FB54442D19
constexpr float pif = 3.1415927f;          // 0x40490FDB, the float nearest to pi
constexpr double inf = __builtin_huge_val();
constexpr float finf = __builtin_huge_valf();
constexpr double nan = __builtin_nan("");
constexpr float fnan = __builtin_nanf("");

// x < 0 ? -x : x, so -0 stays -0 and NaN is returned unchanged.
RUVIDEZ_HD inline double dabs(const double& x) { return x < 0.0 ? -x : x; }
RUVIDEZ_HD inline float fabs(const float& x) { return x < 0.0f ? -x : x; }

// The remainder with the sign of x, plus m once if it is negative: in [0, m]
// for m > 0 (m itself only when a tiny negative remainder rounds up), and for
// m < 0 a negative remainder moves further from 0 (mod(-7, -3) = -4).
// A floating modulus of 0 gives NaN.
RUVIDEZ_HD inline double mod(const double& x, const double& m) {
  const double r = ::fmod(x, m);
  return r < 0.0 ? r + m : r;
}
RUVIDEZ_HD inline float mod(const float& x, const float& m) {
  const float r = ::fmodf(x, m);
  return r < 0.0f ? r + m : r;
}

namespace detail {
// Integer modulus. The hardware division traps for m = 0 and overflows for the
// most negative value over -1; here m = 0 gives 0 and m = -1 gives the exact
// remainder 0, so no input faults.
template <class I>
RUVIDEZ_HD inline I int_mod(const I& x, const I& m) {
  if (m == 0 || m == -1) return 0;
  const I r = x % m;
  return r < 0 ? r + m : r;
}

// Sign-aware division on magnitudes held unsigned, so that negating the most
// negative value cannot overflow; results outside the type wrap.
template <class I, class U>
RUVIDEZ_HD inline I int_truediv(const I& a, const I& b) {
  if (b == 0) return 0;
  const U ma = a < 0 ? U(0) - static_cast<U>(a) : static_cast<U>(a);
  const U mb = b < 0 ? U(0) - static_cast<U>(b) : static_cast<U>(b);
  const U q = ma / mb;
  if ((a < 0) == (b < 0)) return static_cast<I>(q);
  // Signs differ: one below the negated quotient of the magnitudes, also when exact.
  return static_cast<I>(U(0) - q - U(1));
}
}  // namespace detail

RUVIDEZ_HD inline int mod(const int& x, const int& m) { return detail::int_mod<int>(x, m); }
RUVIDEZ_HD inline long mod(const long& x, const long& m) { return detail::int_mod<long>(x, m); }

// a / b truncated when the signs agree; -(|a| / |b|) - 1 when they differ, so
// truediv(-6, 3) = -3 and truediv(0, -3) = -1. A zero divisor gives 0.
RUVIDEZ_HD inline int truediv(const int& a, const int& b) { return detail::int_truediv<int, unsigned int>(a, b); }
RUVIDEZ_HD inline long truediv(const long& a, const long& b) { return detail::int_truediv<long, unsigned long>(a, b); }

// A NaN operand is skipped (the other one is returned); ties go to the first
// argument for min and to the second for max: min(+0, -0) = +0, max(+0, -0) = -0.
template <class T>
RUVIDEZ_HD inline T min(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? b : a;
}
template <class T>
RUVIDEZ_HD inline T max(const T& a, const T& b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

// Angle of the point with ordinate a and abscissa b, in [0, 2*pi): 0 when
// sqrt(a*a + b*b) is not > 0 (both zero, underflowing squares, or NaN), else
// atan2(a, b) plus 2*pi when negative. A tiny negative angle rounds up to 2*pi
// itself, the only way the upper end is reached.
RUVIDEZ_HD inline double arg(const double& a, const double& b) {
  const double s = ::sqrt(a * a + b * b);
  if (!(s > 0.0)) return 0.0;
  const double t = ::atan2(a, b);
  return t < 0.0 ? t + 2.0 * pi : t;
}

// The same with the squares, the root and atan2 in single precision; the angle
// is widened to double before 2*pi is added, and the result is a double.
RUVIDEZ_HD inline double argf(const float& a, const float& b) {
  const float s = ::sqrtf(a * a + b * b);
  if (!(s > 0.0f)) return 0.0;
  const double t = static_cast<double>(::atan2f(a, b));
  return t < 0.0 ? t + 2.0 * pi : t;
}

namespace detail {
// Azimuth arg(x, y) (0 along +y, pi/2 along +x) and elevation atan(z / h), h
// the distance from the z axis; on the z axis the azimuth is 0 and the
// elevation +-pi/2; at the origin or for NaN input both are 0.
RUVIDEZ_HD inline void azel(const double& x, const double& y, const double& z, double& az, double& el) {
  const double q = y * y + x * x;
  const double r = ::sqrt(z * z + q);
  if (r > 0.0) {
    const double h = ::sqrt(q);
    if (h > 0.0) {
      az = ruvidez::arg(x, y);
      el = ::atan(z / h);
    } else {
      az = 0.0;
      el = z > 0.0 ? pi / 2.0 : -pi / 2.0;
    }
  } else {
    az = 0.0;
    el = 0.0;
  }
}
}  // namespace detail

// A null output pointer is skipped.
RUVIDEZ_HD inline void get_azel(const double& x, const double& y, const double& z, double* azimuth, double* elevation) {
  double az = 0.0, el = 0.0;
  detail::azel(x, y, z, az, el);
  if (azimuth != nullptr) *azimuth = az;
  if (elevation != nullptr) *elevation = el;
}
RUVIDEZ_HD inline void get_azel(const double& x, const double& y, const double& z, double& azimuth, double& elevation) {
  detail::azel(x, y, z, azimuth, elevation);
}

// Single precision throughout; the azimuth is argf(x, y) rounded to float and
// the on-axis elevations are +-pif/2 (0x3FC90FDB).
RUVIDEZ_HD inline void get_azelf(const float& x, const float& y, const float& z, float& azimuth, float& elevation) {
  const float q = y * y + x * x;
  const float r = ::sqrtf(z * z + q);
  if (r > 0.0f) {
    const float h = ::sqrtf(q);
    if (h > 0.0f) {
      azimuth = static_cast<float>(argf(x, y));
      elevation = ::atanf(z / h);
    } else {
      azimuth = 0.0f;
      elevation = z > 0.0f ? pif / 2.0f : -pif / 2.0f;
    }
  } else {
    azimuth = 0.0f;
    elevation = 0.0f;
  }
}

// Prints "pi = %1.16f\n" with pi on standard output: pi = 3.1415926535897936.
void test_kelcumath1();

}  // namespace ruvidez
