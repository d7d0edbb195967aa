// The level-set function and the integer sign.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "levelset/kelcufracls_function.hpp"
#include "levelset/kelcufracls_misc.hpp"

namespace {

using ruvidez::cuvec3f;
using ruvidez::fractallevelset::isignf;
using ruvidez::fractallevelset::main_function;
using ruvidez::fractallevelset::main_functionpars;

TEST(LevelSetFunction, WithoutIterationsItIsTheSignedDistanceToTheLevelSphere) {
  // The origin lies inside the sphere and gives -2; the second point has norm 1.3 and gives about
  // -0.7; the third lies outside and is positive.
  const cuvec3f points[] = {{0.0f, 0.0f, 0.0f}, {0.3f, -0.4f, 1.2f}, {-2.0f, 5.0f, 0.25f}};
  // A negative count must act like zero.
  for (const int niter : {0, -3}) {
    for (const cuvec3f& p : points) {
      main_functionpars fp{niter, 2.0f, 10.0f};
      EXPECT_EQ(main_function(p, fp), ruvidez::cuvec3f_norm(p) - 2.0f) << "niter " << niter;
    }
  }
}

TEST(LevelSetFunction, APointBeyondTheBailoutStopsAtOnce) {
  main_functionpars fp{64, 2.0f, 10.0f};
  // The norm is sqrt(100.25), about 10.01, so the point is only just past the bailout. All 64
  // iterations are allowed, yet none may change it.
  const cuvec3f p(6.0f, 8.0f, 0.5f);  // |p| > 10
  EXPECT_EQ(main_function(p, fp), ruvidez::cuvec3f_norm(p) - 2.0f);
}

TEST(LevelSetFunction, OneStepOnThePolarAxis) {
  // r = 0.5, theta = 0, phi = atan2(0, 0) = 0: z becomes (0, 0.5^8 + 0.5, 0).
  main_functionpars fp{1, 2.0f, 10.0f};
  // 0.5^8 is 1/256, so the sum has an exact float value and equality can be asked for.
  EXPECT_EQ(main_function(cuvec3f(0.0f, 0.5f, 0.0f), fp), 0.50390625f - 2.0f);
}

TEST(LevelSetFunction, TheOriginIsNaNOnceItIterates) {
  // At the origin y / r is 0 / 0. The larger counts check that further steps do not turn the NaN
  // back into a number.
  for (const int niter : {1, 2, 32, 256}) {
    main_functionpars fp{niter, 2.0f, 10.0f};
    EXPECT_TRUE(std::isnan(main_function(cuvec3f(0.0f, 0.0f, 0.0f), fp))) << "niter " << niter;
  }
}

TEST(LevelSetFunction, EscapingPointsLieFarOutsideAndBoundedOnesInside) {
  main_functionpars fp{32, 2.0f, 10.0f};
  const float escaped = main_function(cuvec3f(1.1f, 0.2f, 0.9f), fp);
  // An orbit that escapes ends with a norm above the bailout of 10, so its value exceeds 10 less
  // the level 2.
  EXPECT_GT(escaped, 10.0f - 2.0f);
  // This norm is about 0.04, whose eighth power is negligible, so the orbit stays near its start
  // and the value near -2.
  const float bounded = main_function(cuvec3f(0.01f, 0.02f, 0.03f), fp);
  EXPECT_LT(bounded, 0.0f);
}

TEST(IntegerSign, ZeroAndNaNHaveSignZero) {
  struct sign_case {
    float x;
    int sign;
  };
  // Both zeros compare equal to 0, and NaN is neither above nor below it. The values of 1e-30 show
  // that there is no tolerance around zero: however small, a nonzero number keeps its sign.
  const sign_case cases[] = {{-0.0f, 0},
                             {0.0f, 0},
                             {std::numeric_limits<float>::quiet_NaN(), 0},
                             {1e-30f, 1},
                             {-1e-30f, -1},
                             {std::numeric_limits<float>::infinity(), 1},
                             {-std::numeric_limits<float>::infinity(), -1}};
  for (const sign_case& c : cases) EXPECT_EQ(isignf(c.x), c.sign) << c.x;
}

}  // namespace
