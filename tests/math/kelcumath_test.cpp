// Scalar math helpers and constants: the constants' bit patterns, the
// modulus and sign-aware division of every type, NaN-skipping min/max, the
// [0, 2*pi) angles and azimuth/elevation, and the self-check line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math/kelcumath.hpp"
#include "support/bytes.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez_test::bits;

using ruvidez::pi;

// Overload for doubles beside the imported bits, which the tests use for 32-bit patterns.
// Comparing bits tells -0.0 from +0.0 and lets a NaN match itself, neither of which == does.
uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof(u));
  return u;
}
const double dnan = std::numeric_limits<double>::quiet_NaN();
const float fnan_ = std::numeric_limits<float>::quiet_NaN();

TEST(KelcuMathConstants, BitPatterns) {
  // This pattern ends in 19, one unit in the last place above the double nearest to pi (ending in
  // 18), so M_PI cannot stand in for the library's constant in the bit checks.
  EXPECT_EQ(bits(ruvidez::pi), 0x400921FB54442D19u);
  EXPECT_EQ(bits(ruvidez::pif), 0x40490FDBu);
  EXPECT_EQ(bits(ruvidez::inf), 0x7FF0000000000000u);
  EXPECT_EQ(bits(ruvidez::finf), 0x7F800000u);
  EXPECT_EQ(bits(ruvidez::nan), 0x7FF8000000000000u);
  EXPECT_EQ(bits(ruvidez::fnan), 0x7FC00000u);
  // The values the angle functions derive from pi.
  EXPECT_EQ(bits(2.0 * pi), 0x401921FB54442D19u);
  // Halving changes only the exponent: 0x400 becomes 0x3FF and the mantissa digits stay.
  EXPECT_EQ(bits(pi / 2.0), 0x3FF921FB54442D19u);
}

TEST(KelcuMathAbs, SignOfZeroAndNaNAreKept) {
  // -0.0 == 0.0 holds, so only the sign bit can show which zero came back.
  EXPECT_TRUE(std::signbit(ruvidez::dabs(-0.0)));
  EXPECT_EQ(ruvidez::dabs(-3.5), 3.5);
  EXPECT_TRUE(std::isnan(ruvidez::dabs(dnan)));
  EXPECT_EQ(ruvidez::fabs(-2.5f), 2.5f);
  EXPECT_TRUE(std::signbit(ruvidez::fabs(-0.0f)));
  EXPECT_TRUE(std::isnan(ruvidez::fabs(fnan_)));
}

TEST(KelcuMathMod, FloatingForms) {
  struct row {
    double x, m, expected;
  };
  // The rows follow a truncated remainder with m added when it is negative, whatever m's sign: -1
  // by 3 gives -1 + 3 = 2, and -7 by -3 gives -1 - 3 = -4. As -1e-20 + 1.0 rounds to 1.0, a result
  // can equal the modulus.
  const row rows[] = {
      {-1.0, 3.0, 2.0}, {-1e-20, 1.0, 1.0},  // the tiny remainder rounds up to the modulus
      {7.5, 2.0, 1.5},  {-7.0, -3.0, -4.0}, {7.0, -3.0, 1.0}, {0.0, 5.0, 0.0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ruvidez::mod(r.x, r.m), r.expected) << r.x << " mod " << r.m;
    EXPECT_EQ(ruvidez::mod(static_cast<float>(r.x), static_cast<float>(r.m)), static_cast<float>(r.expected))
        << "float " << r.x << " mod " << r.m;
  }
  // A zero modulus gives NaN in the floating forms but 0 in the integer ones.
  EXPECT_TRUE(std::isnan(ruvidez::mod(5.5, 0.0)));
  EXPECT_TRUE(std::isnan(ruvidez::mod(5.5f, 0.0f)));
}

TEST(KelcuMathMod, IntegerForms) {
  struct row {
    long x, m, expected;
  };
  // A zero remainder gets no correction, so -6 by 3 is 0, not 3.
  const row rows[] = {
      {7, 3, 1}, {-7, 3, 2}, {7, -3, 1}, {-7, -3, -4}, {6, 3, 0}, {-6, 3, 0}, {0, -3, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ruvidez::mod(static_cast<int>(r.x), static_cast<int>(r.m)), static_cast<int>(r.expected))
        << r.x << " mod " << r.m;
    EXPECT_EQ(ruvidez::mod(r.x, r.m), r.expected) << "long " << r.x << " mod " << r.m;
  }
  // Remainders beyond 32 bits.
  EXPECT_EQ(ruvidez::mod(10000000000L, 30000000000L), 10000000000L);
  EXPECT_EQ(ruvidez::mod(-10000000000L, 30000000000L), 20000000000L);
  // Inputs on which the hardware division traps give 0 instead of faulting.
  EXPECT_EQ(ruvidez::mod(5, 0), 0);
  // The quotient 2^31 does not fit an int, although the remainder itself is 0.
  EXPECT_EQ(ruvidez::mod(std::numeric_limits<int>::min(), -1), 0);
  EXPECT_EQ(ruvidez::mod(std::numeric_limits<long>::min(), -1L), 0L);
}

TEST(KelcuMathTruediv, SignsDifferGivesOneBelowTheNegatedQuotient) {
  struct row {
    long a, b, expected;
  };
  // With differing signs the result is -(|a| / |b|) - 1 even when the division is exact, so this
  // is not floor division: -6 / 3 gives -2 - 1 = -3. Zero counts as positive, hence 0 / -3 = -1,
  // and a zero divisor gives 0.
  const row rows[] = {
      {7, 2, 3}, {-7, 2, -4}, {-6, 3, -3}, {6, -3, -3}, {0, -3, -1}, {-6, -3, 2}, {5, 0, 0}, {0, 5, 0}, {-1, 5, -1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ruvidez::truediv(static_cast<int>(r.a), static_cast<int>(r.b)), static_cast<int>(r.expected))
        << r.a << " / " << r.b;
    EXPECT_EQ(ruvidez::truediv(r.a, r.b), r.expected) << "long " << r.a << " / " << r.b;
  }
  EXPECT_EQ(ruvidez::truediv(10000000000L, 2L), 5000000000L);
  EXPECT_EQ(ruvidez::truediv(-10000000000L, 3L), -3333333334L);
  // The most negative value as a negated operand does not overflow.
  EXPECT_EQ(ruvidez::truediv(std::numeric_limits<int>::min(), 2), std::numeric_limits<int>::min() / 2 - 1);
  // Equal signs give the plain quotient. The negation of the smallest long is not representable,
  // so this case must not depend on negating the operands.
  EXPECT_EQ(ruvidez::truediv(std::numeric_limits<long>::min(), std::numeric_limits<long>::min()), 1L);
}

TEST(KelcuMathMinMax, NaNIsSkippedAndTiesFollowTheArgumentOrder) {
  EXPECT_EQ(ruvidez::min(dnan, 1.0), 1.0);
  EXPECT_EQ(ruvidez::min(1.0, dnan), 1.0);
  EXPECT_EQ(ruvidez::max(fnan_, 2.0f), 2.0f);
  EXPECT_EQ(ruvidez::max(2.0f, fnan_), 2.0f);
  EXPECT_TRUE(std::isnan(ruvidez::max(dnan, dnan)));
  EXPECT_TRUE(std::isnan(ruvidez::min(fnan_, fnan_)));
  // Zeros of both signs compare equal, so the sign bit reveals which argument was returned: min
  // gives the first, max the second.
  EXPECT_FALSE(std::signbit(ruvidez::min(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(ruvidez::max(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(ruvidez::min(0.0f, -0.0f)));
  EXPECT_TRUE(std::signbit(ruvidez::max(0.0f, -0.0f)));
  EXPECT_EQ(ruvidez::min(3.0, -2.0), -2.0);
  EXPECT_EQ(ruvidez::max(3.0f, -2.0f), 3.0f);
}

TEST(KelcuMathArg, RangeIsZeroToTwoPi) {
  struct row {
    double a, b, expected;
  };
  const row rows[] = {
      {0, 1, 0.0},
      {1, 0, pi / 2.0},
      {0, -1, pi},
      {-1, 0, 3.0 * pi / 2.0},
      {0, 0, 0.0},
      {1e-200, 1e-200, 0.0},   // the squares underflow
      {-1e-300, 1, 2.0 * pi},  // the tiny negative angle rounds up to 2 pi itself
  };
  for (const row& r : rows) {
    // This comparison tolerates 4 units in the last place, so the edge values that matter exactly
    // are checked again below.
    EXPECT_DOUBLE_EQ(ruvidez::arg(r.a, r.b), r.expected) << "arg(" << r.a << ", " << r.b << ")";
  }
  EXPECT_EQ(bits(ruvidez::arg(-1e-300, 1.0)), 0x401921FB54442D19u) << "exactly 2 pi, the upper end";
  EXPECT_EQ(ruvidez::arg(0.0, -1.0), std::atan2(0.0, -1.0));
  // Away from the edges arg is atan2 moved into [0, 2 pi).
  for (double t = -3.0; t <= 3.0; t += 0.25) {
    // The sine goes first, as in atan2. The step 0.25 is exact in binary, so t meets 0 and both
    // ends exactly.
    const double a = std::sin(t), b = std::cos(t);
    const double ref = std::atan2(a, b);
    EXPECT_EQ(ruvidez::arg(a, b), ref < 0 ? ref + 2.0 * pi : ref) << t;
  }
  // -0.0 is not below zero, so no 2 pi is added and the sign survives.
  EXPECT_TRUE(std::signbit(ruvidez::arg(-0.0, 1.0)));
  // A NaN in either argument gives angle 0 instead of spreading to the caller.
  EXPECT_EQ(ruvidez::arg(dnan, 1.0), 0.0);
  EXPECT_EQ(ruvidez::arg(1.0, dnan), 0.0);
}

TEST(KelcuMathArg, SinglePrecisionAngleWidenedToDouble) {
  EXPECT_EQ(ruvidez::argf(1.0f, 1.0f), static_cast<double>(std::atan2(1.0f, 1.0f)));
  EXPECT_EQ(ruvidez::argf(1.0f, 1.0f), 0.7853981852531433);
  // The nearest float to pi / 4 lies about 2e-8 above the double, so this fails if the angle is
  // computed in double precision.
  EXPECT_NE(ruvidez::argf(1.0f, 1.0f), pi / 4.0);
  // The turn is added after widening, in double precision; adding it in float would round
  // differently.
  EXPECT_EQ(ruvidez::argf(-1.0f, 0.0f), static_cast<double>(std::atan2(-1.0f, 0.0f)) + 2.0 * pi);
  EXPECT_EQ(ruvidez::argf(1e-30f, 1e-30f), 0.0) << "the float squares underflow";
  EXPECT_EQ(ruvidez::argf(fnan_, 1.0f), 0.0);
}

TEST(KelcuMathAzel, AzimuthFromYTowardXAndElevation) {
  struct row {
    double x, y, z, az, el;
  };
  // The azimuth is the arg of (x, y), so +x lies at pi / 2 and +y at 0. On the z axis the
  // elevation is a quarter turn with z's sign, and at the origin both angles are 0.
  const row rows[] = {
      {1, 0, 0, pi / 2.0, 0.0},
      {0, 1, 1, 0.0, std::atan(1.0)},
      {0, 0, -2, 0.0, -1.5707963267948968},
      {0, 0, 3, 0.0, pi / 2.0},
      {0, 0, 0, 0.0, 0.0},
      {-1, 0, 0, 3.0 * pi / 2.0, 0.0},
      {dnan, 1, 1, 0.0, 0.0},
  };
  for (const row& r : rows) {
    // -9 lies outside the range of both angles, so an output left unwritten fails the comparisons.
    double az = -9, el = -9, az2 = -9, el2 = -9;
    ruvidez::get_azel(r.x, r.y, r.z, &az, &el);
    ruvidez::get_azel(r.x, r.y, r.z, az2, el2);
    EXPECT_DOUBLE_EQ(az, r.az) << r.x << "," << r.y << "," << r.z;
    EXPECT_DOUBLE_EQ(el, r.el) << r.x << "," << r.y << "," << r.z;
    EXPECT_EQ(az2, az);
    EXPECT_EQ(el2, el);
    float azf = -9, elf = -9;
    ruvidez::get_azelf(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z), azf, elf);
    EXPECT_NEAR(azf, r.az, 1e-6);
    EXPECT_NEAR(elf, r.el, 1e-6);
  }
  double az_axis = -9, el = -9;
  ruvidez::get_azel(0, 0, -2, &az_axis, &el);
  EXPECT_EQ(bits(el), 0xBFF921FB54442D19u) << "-pi/2 of the library's pi";
  // A null azimuth pointer must not stop the elevation from being written; the horizontal length
  // here is sqrt(1 + 4).
  ruvidez::get_azel(1, 2, 3, nullptr, &el);
  EXPECT_EQ(el, std::atan(3.0 / std::sqrt(5.0)));
  ruvidez::get_azel(1, 2, 3, nullptr, nullptr);  // nothing to write, nothing faults
  float az = -9, elf = -9;
  ruvidez::get_azelf(0.0f, 0.0f, 1.0f, az, elf);
  EXPECT_EQ(bits(elf), 0x3FC90FDBu);
  ruvidez::get_azelf(0.0f, 0.0f, -1.0f, az, elf);
  // Only the sign bit differs from the upward case: 0x3F becomes 0xBF.
  EXPECT_EQ(bits(elf), 0xBFC90FDBu);
  ruvidez::get_azelf(1.0f, 1.0f, 0.0f, az, elf);
  EXPECT_EQ(az, static_cast<float>(std::atan2(1.0f, 1.0f)));
}

TEST(KelcuMathSelfCheck, PrintsPi) {
  // The final digits 7936 come from the library's own pi; the double nearest to pi would print
  // 7931 at this precision.
  EXPECT_EQ(ruvidez_test::capture_stdout([] { ruvidez::test_kelcumath1(); }), "pi = 3.1415926535897936\n");
}

}  // namespace
