// cuvec3f, the meshing core's coordinate type: its results must stay exactly
// those of the written formulas (the meshing code and its golden outputs rely
// on every bit), plus the float 3-vector's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "math/cuvec3f.hpp"

namespace {

using ruvidez::cuvec3f;

// Compares representations, not values: +0 and -0 differ here, and a NaN matches a NaN with the
// same bits, neither of which holds for ==.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

void expect_bits(const cuvec3f& got, float x, float y, float z, const char* what) {
  EXPECT_TRUE(same_bits(got.x, x) && same_bits(got.y, y) && same_bits(got.z, z))
      << what << ": (" << got.x << ", " << got.y << ", " << got.z << ") vs (" << x << ", " << y << ", " << z << ")";
}

// Random vectors over many magnitudes, each function against its formula
// written out by hand (sums left to right, true divisions).
TEST(Cuvec3f, ResultsAreBitIdenticalToTheWrittenFormulas) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> expo(-20, 20);
  // Scales a mantissa in [-1, 1) by 2^-20 to 2^20, so operands of very different size meet and
  // rounding shows. The order in which the draws are evaluated is unspecified, which does no harm:
  // the expected values are computed from the finished vectors.
  auto draw = [&] { return std::ldexp(mant(gen), expo(gen)); };
  for (int k = 0; k < 2000; ++k) {
    const cuvec3f a(draw(), draw(), draw()), b(draw(), draw(), draw());
    const float s = draw();
    expect_bits(a + b, a.x + b.x, a.y + b.y, a.z + b.z, "a + b");
    expect_bits(a - b, a.x - b.x, a.y - b.y, a.z - b.z, "a - b");
    expect_bits(a * b, a.x * b.x, a.y * b.y, a.z * b.z, "a * b");
    expect_bits(a / b, a.x / b.x, a.y / b.y, a.z / b.z, "a / b");
    expect_bits(a * s, a.x * s, a.y * s, a.z * s, "a * s");
    expect_bits(s * a, s * a.x, s * a.y, s * a.z, "s * a");
    // One division per component; multiplying by a rounded 1 / s could differ in the last bit.
    expect_bits(a / s, a.x / s, a.y / s, a.z / s, "a / s");
    expect_bits(s / a, s / a.x, s / a.y, s / a.z, "s / a");
    // The grouping matters because float addition is not associative: adding y and z first could
    // round differently.
    const float dot = (a.x * b.x + a.y * b.y) + a.z * b.z;
    EXPECT_TRUE(same_bits(ruvidez::cuvec3f_dot(a, b), dot));
    expect_bits(ruvidez::cuvec3f_cross(a, b), a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x,
                "cross");
    const float n = std::sqrt((a.x * a.x + a.y * a.y) + a.z * a.z);
    EXPECT_TRUE(same_bits(ruvidez::cuvec3f_norm(a), n));
    expect_bits(ruvidez::cuvec3f_normalize(a), a.x / n, a.y / n, a.z / n, "normalize");
  }
}

TEST(Cuvec3f, EdgeCases) {
  const cuvec3f zero;
  expect_bits(zero, 0.0f, 0.0f, 0.0f, "default");
  // Negation must flip the sign bit; computing 0 - x would give +0 and fail here.
  expect_bits(-zero, -0.0f, -0.0f, -0.0f, "negated zero");
  expect_bits(ruvidez::cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)), 0, 0, 1, "x cross y");
  // The plain formula would give 0 / 0, a NaN, in each component.
  expect_bits(ruvidez::cuvec3f_normalize(zero), 0, 0, 0, "normalize zero");
  // The norm is exactly 5, so the components are 3/5 and 4/5, each rounded once.
  expect_bits(ruvidez::cuvec3f_normalize(cuvec3f(3, 0, 4)), 0.6f, 0, 0.8f, "normalize (3,0,4)");
  const float qnan = std::numeric_limits<float>::quiet_NaN();
  // One NaN component makes the norm NaN, and the finite components must come back as 0 too.
  expect_bits(ruvidez::cuvec3f_normalize(cuvec3f(1, qnan, 1)), 0, 0, 0, "normalize NaN");
  // The dot product is 15 and the squared length 25, so z is 15 / 25 * 5 = 3.
  expect_bits(ruvidez::cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, 5)), 0, 0, 3, "proj onto z");
  expect_bits(ruvidez::cuvec3f_proj(cuvec3f(1, 2, 3), zero), 0, 0, 0, "proj onto zero");
  cuvec3f v(1, 2, 3);
  // Out-of-range indices, negative ones included, refer to x itself; comparing addresses rules out
  // a copy.
  for (int i : {3, -1, 100}) EXPECT_EQ(&v[i], &v.x) << i;
  v[5] = 9.0f;
  expect_bits(v, 9, 2, 3, "write through index 5");
}

}  // namespace
