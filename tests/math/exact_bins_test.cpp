// The exact bins against the exact sum they fold into: the same serialised
// bytes for floats from every binade of both signs, subnormals, the
// largest floats, cancellation down to one subnormal, infinities and NaN,
// and a bin filled to the most it can hold before it folds itself.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "math/exact_bins.hpp"
#include "math/exact_sum.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::exact_float_bins;
using ruvidez::exact_float_sum;
using ruvidez_test::serialised;

exact_float_sum plain_sum(const std::vector<float>& values) {
  exact_float_sum s;
  for (float v : values) ruvidez::exact_sum_add(s, v);
  return s;
}

exact_float_sum bins_sum(const std::vector<float>& values) {
  exact_float_bins b;
  for (float v : values) ruvidez::exact_bins_add(b, v);
  return ruvidez::exact_bins_sum(b);
}

float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

TEST(ExactBins, GiveTheExactSumsBytesOnHostileValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = 0x1p-149f;
  std::mt19937 gen(20270102u);
  std::vector<float> every_binade;
  for (int i = 0; i < 50000; ++i) every_binade.push_back(from_bits(gen() % 0x7f800000u | (gen() & 0x80000000u)));
  std::vector<float> cancelling;  // large values that cancel, leaving one subnormal
  for (int i = 0; i < 1000; ++i) {
    const float v = from_bits(gen() % 0x7f800000u);
    cancelling.push_back(v);
    cancelling.push_back(-v);
  }
  cancelling.push_back(tiny);
  std::vector<float> same_bin(100000, 0x1.fffffep127f);  // one bin, the top one, many times
  same_bin.push_back(-0x1p104f);
  struct bins_case {
    const char* what;
    std::vector<float> values;
  };
  const bins_case cases[] = {
      {"nothing", {}},
      {"zeros of both signs", {0.0f, -0.0f, -0.0f}},
      {"subnormals", {tiny, 0x1.fffffcp-127f, -0x1p-140f, tiny}},
      {"the range's ends", {FLT_MAX, tiny, -FLT_MAX, FLT_MAX, FLT_MIN}},
      {"a negative sum", {-3.0f, 0.5f, -0x1p-149f}},
      {"infinities and NaN", {1.0f, inf, 2.0f, -inf, nan, -3.0f}},
      {"a positive infinity", {inf, 5.0f}},
      {"floats of every binade", every_binade},
      {"cancellation to one subnormal", cancelling},
      {"one bin many times", same_bin},
  };
  for (const bins_case& c : cases) {
    EXPECT_EQ(serialised(bins_sum(c.values)), serialised(plain_sum(c.values))) << c.what;
  }
}

TEST(ExactBins, FoldThemselvesBeforeABinCanOverflowAndStayExact) {
  // Bin 254 as full as exact_bins_capacity additions of the largest
  // significand make it, of either sign: the fold places 2^60 units at
  // the top of the range. The reference doubles one float's exact sum.
  for (const float v : {FLT_MAX, -FLT_MAX, 0x1.fffffep-126f, -0x1.fffffep-127f}) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xffu);
    const long long significand = static_cast<long long>(bits & 0x7fffffu) | (exponent != 0 ? 0x800000LL : 0);
    exact_float_bins b;
    b.bin[exponent] = (v < 0 ? -significand : significand) * ruvidez::exact_bins_capacity;
    exact_float_sum want = plain_sum({v});
    for (long long copies = 1; copies < ruvidez::exact_bins_capacity; copies *= 2) {
      ruvidez::exact_sum_merge(want, exact_float_sum(want));
    }
    EXPECT_EQ(serialised(ruvidez::exact_bins_sum(b)), serialised(want)) << v;
  }

  // An addition beyond the capacity folds the bins first; it then starts them again.
  exact_float_bins b;
  ruvidez::exact_bins_add(b, 1.5f);
  b.adds = ruvidez::exact_bins_capacity;
  ruvidez::exact_bins_add(b, 0.25f);
  EXPECT_EQ(b.adds, 1);
  EXPECT_EQ(b.bin[127], 0);           // 1.5 went into the exact sum
  EXPECT_EQ(b.bin[125], 0x800000LL);  // 0.25 is in its bin
  EXPECT_EQ(serialised(ruvidez::exact_bins_sum(b)), serialised(plain_sum({1.5f, 0.25f})));
  // Room made for many at once folds when they could exceed it.
  ruvidez::exact_bins_make_room(b, ruvidez::exact_bins_capacity);
  EXPECT_EQ(b.adds, ruvidez::exact_bins_capacity);
  EXPECT_EQ(b.bin[125], 0);
}

}  // namespace
