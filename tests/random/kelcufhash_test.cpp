// The float hashes: exact bit patterns of known inputs, evenness, NaN for
// non-finite coordinates, and results in [0, 1) over a sweep of the finite floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "random/kelcufhash.hpp"
#include "support/bytes.hpp"

namespace {

using ruvidez_test::bits;

using namespace ruvidez::random::fhash;

float from_bits(uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof(x));
  return x;
}

TEST(FloatHash, KnownBitPatterns) {
  struct row {
    float x;
    uint32_t expected;
  };
  const row rows[] = {
      {0.0f, 0x3F24A8C1u},  {-0.0f, 0x3F24A8C1u}, {1.0f, 0x3F553261u},
      {-1.0f, 0x3F553261u}, {0.5f, 0x3F4EA4A9u},  {12345.678f, 0x3DDF6FD2u},  // reduced modulo 10000 after |x|
  };
  for (const row& r : rows) EXPECT_EQ(bits(fhash1d_su(r.x)), r.expected) << "fhash1d_su(" << r.x << ")";
  EXPECT_EQ(bits(fhash3d_su(0.0f, 0.0f, 0.0f)), 0x3D86594Bu);
  EXPECT_EQ(bits(fhash4d_su(0.0f, 0.0f, 0.0f, 0.0f)), 0x3F758106u);
  // The coordinates enter last one first, each mixed with 1000 h^2 of the previous hash.
  float h = fhash1d_su(0.75f);
  h = fhash1d_su((1000.0f * h) * h + 0.5f);
  EXPECT_EQ(bits(fhash3d_su(0.25f, 0.5f, 0.75f)), bits(fhash1d_su((1000.0f * h) * h + 0.25f)));
  EXPECT_NE(fhash3d_su(0.25f, 0.5f, 0.75f), fhash3d_su(0.75f, 0.5f, 0.25f));
}

TEST(FloatHash, NonFiniteCoordinatesGiveNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float qnan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {inf, -inf, qnan}) {
    EXPECT_TRUE(std::isnan(fhash1d_su(x))) << x;
    EXPECT_TRUE(std::isnan(fhash3d_su(0.0f, x, 0.0f))) << x;
    EXPECT_TRUE(std::isnan(fhash4d_su(0.0f, 0.0f, 0.0f, x))) << x;
  }
}

// Every 4099th bit pattern (a prime stride, so every exponent and many
// mantissas are met) plus the extremes: finite inputs hash into [0, 1) and
// the hash is even.
TEST(FloatHash, FiniteInputsLandInTheUnitInterval) {
  auto check = [](float x) {
    const float h = fhash1d_su(x);
    EXPECT_TRUE(h >= 0.0f && h < 1.0f) << "fhash1d_su(" << x << ") = " << h;
    EXPECT_EQ(bits(h), bits(fhash1d_su(-x))) << x;
    return h >= 0.0f && h < 1.0f;
  };
  const float extremes[] = {std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            std::nextafter(10000.0f, 0.0f),
                            10000.0f,
                            9999.5f};
  for (float x : extremes) check(x);
  int failures = 0;
  for (uint64_t u = 0; u < 0x7F800000u && failures < 5; u += 4099) {
    if (!check(from_bits(static_cast<uint32_t>(u)))) ++failures;
  }
  for (float x = -50.0f; x < 50.0f; x += 0.37f) {
    const float h3 = fhash3d_su(x, 0.5f * x, -x), h4 = fhash4d_su(x, -x, 2.0f * x, 0.25f);
    EXPECT_TRUE(h3 >= 0.0f && h3 < 1.0f) << x;
    EXPECT_TRUE(h4 >= 0.0f && h4 < 1.0f) << x;
  }
}

}  // namespace
