// cucomp128 and cucomp64 against std::complex<double> on a table of values
// (arithmetic, exp, log, trigonometric and hyperbolic functions, pow, csgn),
// allowing for the library's [0, 2*pi) argument; then the edge cases of the
// comparisons, predicates and functions, and the two self-check reports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "math/kelcu_comp128.hpp"
#include "math/kelcu_comp64.hpp"
#include "math/kelcumath.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cmp::cucomp128;
using ruvidez::cmp::cucomp64;
using cd = std::complex<double>;

// Maps a complex type to the type of its parts and to the error allowed for it. The primary
// template has no body, so a type without a specialization fails to compile instead of running
// with a wrong tolerance.
template <class Z>
struct part_of;
template <>
struct part_of<cucomp128> {
  using type = double;
  // About 450 times the double epsilon, room for the rounding of several chained operations.
  static constexpr double tol = 1e-13;
};
template <>
struct part_of<cucomp64> {
  using type = float;
  // About 170 times the float epsilon. The references are computed in double, so nearly all the
  // error comes from the float side.
  static constexpr double tol = 2e-5;
};

// Narrows each part to the type's own precision. For cucomp64, 0.3 becomes the nearest float, so a
// reference must be computed from widen(make(c)), not from c, or the input's rounding would count
// as an error.
template <class Z>
Z make(const cd& c) {
  using T = typename part_of<Z>::type;
  return Z(static_cast<T>(c.real()), static_cast<T>(c.imag()));
}

// Float to double is exact, so the reference functions start from the very value the tested type
// holds.
template <class Z>
cd widen(const Z& z) {
  return cd(static_cast<double>(z.re), static_cast<double>(z.im));
}

// Both parts within tol relative to max(1, |expected|).
template <class Z>
void expect_near(const Z& got, const cd& want, const std::string& what) {
  // Scaled by the magnitude of the whole number, not by each part: for 3+4i both parts get 5 *
  // tol. Below magnitude 1 the bound is absolute, so a part that should be 0 may carry rounding
  // noise.
  const double tol = part_of<Z>::tol * std::fmax(1.0, std::abs(want));
  EXPECT_NEAR(static_cast<double>(got.re), want.real(), tol) << what;
  EXPECT_NEAR(static_cast<double>(got.im), want.imag(), tol) << what;
}

// The library's angle of a number: std::arg moved into [0, 2*pi).
double arg_0_2pi(const cd& z) {
  // std::arg gives -pi/2 for -i, which becomes 3*pi/2 here; angles that are already non-negative
  // pass unchanged.
  const double t = std::arg(z);
  return t < 0 ? t + 2.0 * M_PI : t;
}

// Every quadrant and both halves of the imaginary axis, but not zero, so each quotient and
// logarithm below is defined. The negative real axis is left out too: there the sign of a zero
// imaginary part decides std::arg's branch.
const cd values[] = {{1.0, 1.0},  {1.0, -1.0}, {-0.5, 0.25}, {-1.5, -0.75}, {0.3, 0.0},
                     {-2.0, 0.5}, {0.0, 1.25}, {0.0, -0.6},  {1.75, -2.25}, {-0.1, 0.9}};

template <class Z>
class ComplexAgainstStd : public ::testing::Test {};
using complex_types = ::testing::Types<cucomp128, cucomp64>;
TYPED_TEST_SUITE(ComplexAgainstStd, complex_types);

TYPED_TEST(ComplexAgainstStd, Arithmetic) {
  using Z = TypeParam;
  using T = typename part_of<Z>::type;
  for (const cd& a0 : values) {
    for (const cd& b0 : values) {
      const Z a = make<Z>(a0), b = make<Z>(b0);
      const cd a1 = widen(a), b1 = widen(b);  // the values as the type holds them
      const std::string what = "a=" + std::to_string(a1.real()) + "," + std::to_string(a1.imag()) +
                               " b=" + std::to_string(b1.real()) + "," + std::to_string(b1.imag());
      expect_near(a + b, a1 + b1, what + " +");
      expect_near(a - b, a1 - b1, what + " -");
      expect_near(a * b, a1 * b1, what + " *");
      expect_near(a / b, a1 / b1, what + " /");
      // The compound forms work on a copy, which is set back to a before /= because *= has
      // overwritten it.
      Z c = a;
      c *= b;
      expect_near(c, a1 * b1, what + " *=");
      c = a;
      c /= b;
      expect_near(c, a1 / b1, what + " /=");
      // The real part of b doubles as the scalar operand of the mixed operators.
      const T x = static_cast<T>(b1.real());
      const double xd = static_cast<double>(x);
      expect_near(a + x, a1 + xd, what + " z+x");
      expect_near(x - a, xd - a1, what + " x-z");
      expect_near(x * a, xd * a1, what + " x*z");
      // Two of the values have real part 0 and would divide by zero here. The next line needs no
      // guard, as a is never zero.
      if (x != T(0)) expect_near(a / x, a1 / xd, what + " z/x");
      expect_near(x / a, xd / a1, what + " x/z");
    }
  }
}

TYPED_TEST(ComplexAgainstStd, ElementaryFunctions) {
  using Z = TypeParam;
  using namespace ruvidez::cmp;
  for (const cd& v : values) {
    const Z z = make<Z>(v);
    const cd w = widen(z);
    const std::string what = std::to_string(w.real()) + "," + std::to_string(w.imag());
    // Purely relative, without expect_near's floor of 1, so results below 1 are held to a tighter
    // bound.
    EXPECT_NEAR(static_cast<double>(abs(z)), std::abs(w), part_of<Z>::tol * std::abs(w)) << what;
    // An absolute bound: the angle can approach 2*pi, about 6.28, and the factor 8 covers that
    // range.
    EXPECT_NEAR(static_cast<double>(arg(z)), arg_0_2pi(w), part_of<Z>::tol * 8) << what;
    expect_near(exp(z), std::exp(w), what + " exp");
    // log on the [0, 2*pi) branch: std::log's imaginary part moved up by 2*pi below the real axis.
    expect_near(log(z), cd(std::log(std::abs(w)), arg_0_2pi(w)), what + " log");
    expect_near(sin(z), std::sin(w), what + " sin");
    expect_near(cos(z), std::cos(w), what + " cos");
    expect_near(tan(z), std::tan(w), what + " tan");
    expect_near(sinh(z), std::sinh(w), what + " sinh");
    expect_near(cosh(z), std::cosh(w), what + " cosh");
    expect_near(tanh(z), std::tanh(w), what + " tanh");
    expect_near(csgn(z), w / std::abs(w), what + " csgn");
    expect_near(conj(z), std::conj(w), what + " conj");
    // A square, a square root and a complex exponent, all exact in float as well.
    for (const cd& p : {cd(2.0, 0.0), cd(0.5, 0.0), cd(-1.25, 0.5)}) {
      const Z e = make<Z>(p);
      // Principal powers differ by exp(2 pi i p) where the library's angle is std::arg + 2 pi.
      cd want = std::pow(w, widen(e));
      // For w = -0.6i and p = 0.5 the principal angle is -pi/4 and the library's 3*pi/4, so the
      // factor is exp(pi i) = -1. For p = 2 it is 1 and both branches agree.
      if (std::arg(w) < 0) want *= std::exp(cd(0.0, 2.0 * M_PI) * widen(e));
      expect_near(pow(z, e), want, what + " pow");
    }
  }
}

TYPED_TEST(ComplexAgainstStd, EdgeCases) {
  using Z = TypeParam;
  using T = typename part_of<Z>::type;
  using namespace ruvidez::cmp;
  const T qnan = std::numeric_limits<T>::quiet_NaN();
  const T big = std::numeric_limits<T>::max();
  const Z z(T(3), T(4));
  EXPECT_EQ(&z[0], &z.re);
  // An index other than 0 selects the imaginary part, even a negative one. Comparing addresses
  // shows that a reference comes back, not a copy.
  for (int k : {1, 2, -1}) EXPECT_EQ(&z[k], &z.im) << k;
  Z w(T(3), T(4));
  int k0 = 0, k1 = 1;
  w[k0] = T(5);  // a variable index selects the writable form
  w[k1] = T(6);
  EXPECT_EQ(w.re, T(5));
  EXPECT_EQ(w.im, T(6));

  EXPECT_TRUE(Z(1, 2) == Z(1, 2));
  EXPECT_FALSE(Z(qnan, 0) == Z(qnan, 0));
  EXPECT_TRUE(Z(qnan, 0) != Z(qnan, 0));
  // The order is lexicographic: the real parts decide first, 1 < 2 despite 5 > 0, and the
  // imaginary parts only break ties.
  EXPECT_TRUE(Z(1, 5) < Z(2, 0));
  EXPECT_TRUE(Z(1, 1) < Z(1, 2));
  EXPECT_TRUE(Z(1, 2) > Z(1, 1));
  EXPECT_TRUE(Z(1, 1) >= Z(1, 1));
  EXPECT_TRUE(Z(1, 1) <= Z(1, 1));
  EXPECT_FALSE(Z(2, 0) < Z(1, 5));
  // A NaN makes even a comparison of equal operands false.
  EXPECT_FALSE(Z(qnan, 0) >= Z(qnan, 0));

  // The predicates compare exactly: -0 counts as zero, while the smallest denormal does not.
  EXPECT_TRUE(Z(T(3), -T(0)).isreal());
  EXPECT_FALSE(Z(T(3), std::numeric_limits<T>::denorm_min()).isreal());
  EXPECT_TRUE(Z(-T(0), T(0)).iszero());
  EXPECT_TRUE(Z(T(0), T(2)).isimag());
  EXPECT_FALSE(Z(T(1), T(2)).isimag());
  EXPECT_TRUE(Z(T(1), qnan).isnan());
  EXPECT_FALSE(Z(T(1), big).isinf());
  EXPECT_TRUE(Z(-std::numeric_limits<T>::infinity(), T(0)).isinf());

  EXPECT_EQ(arg(Z(1, 0)), T(0));
  EXPECT_NEAR(static_cast<double>(arg(Z(0, 1))), M_PI / 2, 1e-6);
  EXPECT_NEAR(static_cast<double>(arg(Z(0, -1))), 4.712389, 1e-6);
  // Zero and NaN have no angle; both give 0, so a NaN does not pass through arg().
  EXPECT_EQ(arg(Z(0, 0)), T(0));
  EXPECT_EQ(arg(Z(qnan, 1)), T(0));
  // The tiny negative angle is lost when 2*pi is added, so rounding can return 2*pi itself, the
  // end the half-open range excludes.
  EXPECT_EQ(arg(Z(T(1), -std::numeric_limits<T>::denorm_min())), static_cast<T>(2.0 * ruvidez::pi));

  const Z l1 = log(Z(1, 0));
  EXPECT_EQ(l1.re, T(0));
  EXPECT_EQ(l1.im, T(0));
  const Z lm1 = log(Z(-1, 0));
  EXPECT_EQ(lm1.re, T(0));
  EXPECT_EQ(lm1.im, static_cast<T>(M_PI));  // atan2(0, -1): the double nearest to pi
  const Z l0 = log(Z(0, 0));
  EXPECT_EQ(l0.re, -std::numeric_limits<T>::infinity());
  EXPECT_EQ(l0.im, T(0));
  // The branch does not matter here, since exp has period 2*pi*i; the expected parts are rounded
  // to T as the input was.
  expect_near(exp(log(Z(T(-0.4), T(-1.3)))), cd(static_cast<T>(-0.4), static_cast<T>(-1.3)), "exp(log z)");

  // Zero to the power zero is 0 here, whereas the real std::pow gives 1.
  const Z p00 = pow(Z(0, 0), Z(0, 0));
  EXPECT_EQ(p00.re, T(0));
  EXPECT_EQ(p00.im, T(0));
  expect_near(pow(Z(2, 0), Z(2, 0)), cd(4, 0), "2^2");
  // -i has the angle 3*pi/2, halved to 3*pi/4. The principal root would have both signs reversed.
  expect_near(pow(Z(0, -1), Z(0.5, 0)), cd(-std::sqrt(0.5), std::sqrt(0.5)), "sqrt(-i) on the [0, 2 pi) branch");
  expect_near(csgn(Z(3, 4)), cd(0.6, 0.8), "csgn");
  // Dividing by the magnitude would give NaN at zero; the result is zero instead.
  const Z s0 = csgn(Z(0, 0));
  EXPECT_EQ(s0.re, T(0));
  EXPECT_EQ(s0.im, T(0));

  const Z inv_i = T(1) / Z(0, 1);
  EXPECT_EQ(inv_i.re, T(0));
  EXPECT_EQ(inv_i.im, T(-1));
  const Z q = Z(1, 1) / Z(1, -1);
  EXPECT_EQ(q.re, T(0));
  EXPECT_EQ(q.im, T(1));
  Z sq(1, 2);
  // Both operands are the same object: (1+2i)^2 = -3+4i. Storing the new real part before
  // computing the imaginary one would give -12 instead of 4.
  sq *= sq;
  EXPECT_EQ(sq.re, T(-3));
  EXPECT_EQ(sq.im, T(4));
  const Z xmz = T(1) - Z(1, 2);
  EXPECT_EQ(xmz.re, T(0));
  EXPECT_EQ(xmz.im, T(-2));
  // Negation flips the sign bit of each zero, which subtracting from +0 would not do.
  const Z n = -Z(0, 0);
  EXPECT_TRUE(std::signbit(n.re) && std::signbit(n.im));

  // Real compound assignments: + and - touch the real part only, * and / both.
  Z c(2, 3);
  c += T(1);
  EXPECT_EQ(c.re, T(3));
  EXPECT_EQ(c.im, T(3));
  c -= T(2);
  EXPECT_EQ(c.re, T(1));
  c *= T(4);
  EXPECT_EQ(c.re, T(4));
  EXPECT_EQ(c.im, T(12));
  c /= T(2);
  EXPECT_EQ(c.re, T(2));
  EXPECT_EQ(c.im, T(6));
  // With c = 2+6i, reading c.re again after it became 4 would give an imaginary part of 24, not
  // 12.
  c *= c.re;  // the scalar is read before either part changes
  EXPECT_EQ(c.re, T(4));
  EXPECT_EQ(c.im, T(12));
  // Assigning a real also clears the imaginary part, unlike += and -= above.
  c = T(7);
  EXPECT_EQ(c.re, T(7));
  EXPECT_EQ(c.im, T(0));
  EXPECT_EQ(real(c), T(7));
  EXPECT_EQ(imag(Z(1, 9)), T(9));
}

TEST(Complex64, SinglePrecisionDetails) {
  using namespace ruvidez::cmp;
  // arg() is the float argf, log's imaginary part the double arg rounded to float.
  const cucomp64 z(1.0f, 1.0f);
  EXPECT_EQ(z.arg(), static_cast<float>(ruvidez::argf(1.0f, 1.0f)));
  EXPECT_EQ(log(z).im, static_cast<float>(ruvidez::arg(1.0, 1.0)));
  EXPECT_EQ(z.mag(), std::sqrt(2.0f));
  EXPECT_TRUE(cucomp64(std::numeric_limits<float>::infinity(), 0.0f).isinf());
  // The square of the largest float overflows, so a test on the squared magnitude would report
  // infinity here.
  EXPECT_FALSE(cucomp64(std::numeric_limits<float>::max(), 0.0f).isinf());
}

TEST(ComplexSelfCheck, ReportsAreExact) {
  // The lines both reports share, compared character by character, so spacing and the four
  // decimals count. The angle of 1+i is printed in units of pi: 0.2500.
  const std::string tail =
      "a=1.0000 + 1.0000i\n"
      "b=1.0000 + -1.0000i\n"
      "c=a+b: c=2.0000 + 0.0000i\n"
      "c=a-b: c=0.0000 + 2.0000i\n"
      "c=a*b: c=2.0000 + 0.0000i\n"
      "c=a/b: c=0.0000 + 1.0000i\n"
      "abs(a)=1.4142\n"
      "abs(a)=0.2500 pi\n";
  // Sizes are in bits: two doubles make 128, and two floats make 64 in the report below.
  EXPECT_EQ(ruvidez_test::capture_stdout([] { ruvidez::cmp::test_cucomp128_1(); }),
            "sizeof float=32\nsizeof double=64\nsizeof complex=128\nsizeof cucomp128=128\n" + tail);
  EXPECT_EQ(ruvidez_test::capture_stdout([] { ruvidez::cmp::test_cucomp64_1(); }),
            "sizeof float=32\nsizeof double=64\nsizeof complex64=64\n" + tail);
}

}  // namespace
