// x^8 by squaring with carried rounding errors, as the GPU computes it
// (devmath::pow8f_by_squaring), against x^8 in double precision: correctly
// rounded for every mantissa, and through every power of two of x where x^8
// is at least 2^-102; within 1 ulp below; special values as the plain product.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math/device_math.hpp"

namespace {

using ruvidez::devmath::pow8f_by_squaring;

float from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// x^8 in double precision: x^2 is exact, x^4 and x^8 are within 3 * 2^-53 of
// the exact values, that is within 2^-26 of a float ulp (the host backend's
// x^8 is this value rounded to float).
double eighth_power(float x) {
  double r = static_cast<double>(x) * static_cast<double>(x);
  r = r * r;
  return r * r;
}

// The float grid's spacing at a finite value: 2^(e - 23) for a value in
// [2^e, 2^(e + 1)), 2^-149 below 2^-126 (read from the double's exponent bits).
double float_ulp(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  int e = static_cast<int>((u >> 52) & 0x7FF) - 1023;
  if (e < -126) e = -126;
  const uint64_t ulp = static_cast<uint64_t>(e - 23 + 1023) << 52;
  double d;
  std::memcpy(&d, &ulp, sizeof d);
  return d;
}

// |got - exact| in ulps of the float grid at the exact value.
double ulps_from(float got, double exact) { return std::fabs(static_cast<double>(got) - exact) / float_ulp(exact); }

// The correctly rounded float of the exact value, or NaN when the double
// value lies too near a tie between two floats to tell which.
float rounded(double exact) {
  const float nearest = static_cast<float>(exact);
  const double off = std::fabs(static_cast<double>(nearest) - exact) / float_ulp(exact);
  return std::fabs(off - 0.5) < 0x1p-25 ? std::numeric_limits<float>::quiet_NaN() : nearest;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct binade {
  int exponent;     // x in [2^exponent, 2^(exponent + 1))
  uint32_t stride;  // every stride-th mantissa
  double bound;     // the largest error allowed, in ulps
  bool rounded;     // every result correctly rounded
};

TEST(DeviceEighthPower, CorrectlyRoundedWhereTheErrorTermsAreNormal) {
  // Every mantissa in [1, 2): where x^8 and every error term are normal, a
  // power-of-two factor in x scales each step exactly, so this covers x^8
  // from 2^-102 to the largest float; samples of other binades confirm it.
  // From x = 2^-13 down (x^8 below 2^-104) the last error term underflows
  // and the result is within 1 ulp. Negative x gives the same results.
  const binade binades[] = {{0, 1, 0.5, true},     {-1, 61, 0.5, true},     {15, 61, 0.5, true},
                            {-12, 61, 0.5, true},  {-14, 61, 0.501, false}, {-16, 61, 1.0, false},
                            {-17, 61, 1.0, false}, {-20, 61, 1.0, false}};
  for (const binade& b : binades) {
    double worst = 0.0;
    long wrong = 0;
    for (uint32_t m = 0; m < (1u << 23); m += b.stride) {
      const float x = from_bits(static_cast<uint32_t>(127 + b.exponent) << 23 | m);
      const float got = pow8f_by_squaring(x);
      const double exact = eighth_power(x);
      worst = std::fmax(worst, ulps_from(got, exact));
      const float want = rounded(exact);
      wrong += got != want && !std::isnan(want);
      ASSERT_TRUE(same_bits(got, pow8f_by_squaring(-x))) << x;
    }
    EXPECT_LE(worst, b.bound + 0x1p-26) << "x in [2^" << b.exponent << ", 2^" << b.exponent + 1 << ")";
    if (b.rounded) {
      EXPECT_EQ(wrong, 0) << "x in [2^" << b.exponent << ", 2^" << b.exponent + 1 << ")";
    }
  }
}

TEST(DeviceEighthPower, SpecialValuesAsThePlainProduct) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = 65536.0f;  // 2^128: just past the largest float
  struct special {
    float x, want;
  };
  const special cases[] = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}, {2.0f, 256.0f},
                           {inf, inf},   {-inf, inf},   {big, inf},   {1e-30f, 0.0f}};
  for (const special& c : cases) EXPECT_EQ(pow8f_by_squaring(c.x), c.want) << c.x;
  EXPECT_TRUE(std::isnan(pow8f_by_squaring(std::numeric_limits<float>::quiet_NaN())));
  // The largest x whose x^8 is finite, and the next one up.
  const float last = std::pow(static_cast<float>(std::numeric_limits<float>::max()), 0.125f);
  EXPECT_TRUE(std::isfinite(pow8f_by_squaring(std::nextafter(last, 0.0f))));
  EXPECT_EQ(pow8f_by_squaring(std::nextafter(last, inf) * 1.0001f), inf);
}

}  // namespace
