// The dpr linear congruential generators. Golden values beyond the documented
// ones were computed with Python's unbounded integers, wrapping the product to
// 32 or 64 bits and taking C's truncating remainder, independently of this code.
#include <climits>
#include <cmath>

#include "random/kelcurandlcg.hpp"
#include "support/test_support.hpp"

namespace lcg = ruvidez::random::lcg;

namespace {

TEST(Dpr32, StepsOfTheDocumentedAndWrappingSeeds) {
  const struct {
    int seed, next;
  } cases[] = {
      {0, 1},          {1, 25138},
      {15, 377056},    {536870911, 536845776},  // 2^29 - 1: the product wraps around 32 bits first
      {-7, 536694954},                          // a negative remainder is moved into [0, 2^29)
      {INT_MIN, 1},    {INT_MAX, 536845776},
  };
  for (const auto& c : cases) {
    int s = c.seed;
    lcg::dpr32_nextseed(&s);
    EXPECT_EQ(s, c.next) << c.seed;
  }
  int s = 15;
  for (int expected : {377056, 351251169, 21616402, 58134131, 491899396}) {
    EXPECT_EQ(lcg::dpr32_randf(&s), static_cast<float>(expected) * 0x1p-29f);
    EXPECT_EQ(s, expected);
  }
  lcg::dpr32_nextseed(nullptr);  // does nothing, and does not fault
}

TEST(Dpr32, NullSeedDrawsStartFromOneEveryTime) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lcg::dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
  int v = 1;
  const float a = lcg::dpr32_randf(&v), b = lcg::dpr32_randf(&v);
  const float expected = std::cos(b * 6.2831855f) * std::sqrt(std::log(a) * -2.0f);
  EXPECT_EQ(lcg::dpr32_randnf(nullptr), expected);
}

TEST(Dpr32, NormalDrawTakesTwoSteps) {
  int s = 123;
  int stepped = 123;
  lcg::dpr32_nextseed(&stepped);
  lcg::dpr32_nextseed(&stepped);
  const float x = lcg::dpr32_randnf(&s);
  EXPECT_EQ(s, stepped);
  EXPECT_TRUE(std::isfinite(x));
}

TEST(Dpr32, UniformReachesOneFromTheTopStates) {
  // float(v) rounds to 2^29 from 2^29 - 16 upward; 312250974 steps to 2^29 - 1.
  int s = 312250974;
  EXPECT_EQ(lcg::dpr32_randf(&s), 1.0f);
  EXPECT_EQ(s, 536870911);
}

TEST(Dpr64, StepsAndDraws) {
  const struct {
    long seed, next;
  } cases[] = {
      {0, 1},
      {4294967294, 4293765663},
      {-5, 4288959131},
      {4611686018427387904L, 1073741825},  // 2^62: the product wraps around 64 bits
  };
  for (const auto& c : cases) {
    long s = c.seed;
    lcg::dpr64_nextseed(&s);
    EXPECT_EQ(s, c.next) << c.seed;
  }
  lcg::dpr64_nextseed(nullptr);

  EXPECT_EQ(lcg::dpr64_randd(nullptr), 1.0 / 4294967294.0);
  EXPECT_EQ(lcg::dpr64_randf(nullptr), 0x1p-32f);

  long top = 2600589181;  // steps to 4294967294, the largest state
  EXPECT_EQ(lcg::dpr64_randd(&top), 1.0);
  EXPECT_EQ(top, 4294967294);
  long again = 2600589181;
  EXPECT_EQ(lcg::dpr64_randf(&again), 1.0f);  // float(2^32 - 2) rounds to 2^32
}

}  // namespace
