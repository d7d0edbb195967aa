// The exact sum of doubles against quad precision (113 bits: GCC's
// __float128 on x86-64, long double on aarch64),
// which holds these sums exactly where their terms span fewer than 50
// binades, and against sums whose exact value is known: cancellations that
// IEEE addition loses, subnormals, the top of the range, the flags, and any
// order or grouping giving the same bits; the serialised bytes (which a
// double survey's journal and ranks carry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "math/exact_sum_double.hpp"

namespace {

using ruvidez::exact_double_sum;

#if defined(__aarch64__)
using quad = long double;
static_assert(std::numeric_limits<quad>::digits == 113, "aarch64's long double is IEEE quad precision");
#else
using quad = __float128;
#endif

uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

double sum_of(const std::vector<double>& v) {
  exact_double_sum s;
  for (const double d : v) ruvidez::exact_double_sum_add(s, d);
  return ruvidez::exact_double_sum_to_double(s);
}

TEST(ExactDoubleSum, RoundsOnceAsQuadPrecisionDoes) {
  std::mt19937_64 gen(31);
  // Terms of several binade spans around several places of the range,
  // signed at random, so that the sums cancel and round every way.
  struct band {
    int low, span;
  };
  const band bands[] = {{-1074, 40}, {-1030, 45}, {-60, 45}, {0, 1}, {-20, 45}, {500, 45}, {975, 47}};
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  for (const band& bd : bands) {
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<double> v;
      quad exact = 0;
      const int n = 1 + trial % 40;
      for (int k = 0; k < n; ++k) {
        const int e = bd.low + static_cast<int>(gen() % static_cast<unsigned>(bd.span));
        double d = std::ldexp(mantissa(gen), e);
        if (gen() & 1) d = -d;
        v.push_back(d);
        exact += static_cast<quad>(d);
      }
      const double want = static_cast<double>(exact);
      const double got = sum_of(v);
      ASSERT_EQ(bits(got), bits(want == 0 ? 0.0 : want)) << "band " << bd.low << ", trial " << trial;
      // Any order, and any split among accumulators merged afterwards, gives the same bits.
      std::shuffle(v.begin(), v.end(), gen);
      exact_double_sum a, b;
      for (size_t k = 0; k < v.size(); ++k) ruvidez::exact_double_sum_add(k % 3 == 0 ? a : b, v[k]);
      ruvidez::exact_double_sum_merge(a, b);
      ASSERT_EQ(bits(ruvidez::exact_double_sum_to_double(a)), bits(got));
      exact_double_sum whole;
      for (const double d : v) ruvidez::exact_double_sum_add(whole, d);
      EXPECT_TRUE(ruvidez::exact_double_sum_equal(a, whole));
    }
  }
}

TEST(ExactDoubleSum, KnownSumsAcrossTheRange) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double big = std::numeric_limits<double>::max();
  struct known {
    std::vector<double> terms;
    double sum;
  };
  const known cases[] = {
      {{1e308, 1e-308, -1e308}, 1e-308},  // IEEE addition gives 0
      {{big, tiny, -big}, tiny},
      {{tiny, tiny, tiny}, 3 * tiny},
      {{1.0, 0x1p-53}, 1.0},                                      // a tie: to even
      {{1.0, 0x1p-53, tiny}, 1.0 + 0x1p-52},                      // just above the tie
      {{1.0 + 0x1p-52, 0x1p-53}, 1.0 + 0x1p-51},                  // a tie up to even
      {{big, big, -big}, big},                                    // beyond the range on the way
      {{big, 0x1p970}, std::numeric_limits<double>::infinity()},  // rounds up to 2^1024
      {{big, 0x1p969}, big},
      {{-big, -big}, -std::numeric_limits<double>::infinity()},
      {{0.5, -0.5}, 0.0},
      {{-0.0}, 0.0},
      {{}, 0.0},
  };
  for (const known& c : cases) {
    EXPECT_EQ(bits(sum_of(c.terms)), bits(c.sum)) << c.terms.size() << " terms, sum " << c.sum;
  }
  // Many additions move the carries (every 2^28) without losing a unit.
  exact_double_sum s;
  for (int k = 0; k < (1 << 20); ++k) ruvidez::exact_double_sum_add(s, 0.1);
  for (int k = 0; k < (1 << 20); ++k) ruvidez::exact_double_sum_add(s, -0.1);
  ruvidez::exact_double_sum_add(s, tiny);
  EXPECT_EQ(bits(ruvidez::exact_double_sum_to_double(s)), bits(tiny));
}

TEST(ExactDoubleSum, InfinitiesAndNaNsAsIeeeGivesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sum_of({1.0, inf, 5.0}), inf);
  EXPECT_EQ(sum_of({-inf, 1e300}), -inf);
  EXPECT_TRUE(std::isnan(sum_of({inf, -inf})));
  EXPECT_TRUE(std::isnan(sum_of({1.0, nan})));
  exact_double_sum a, b;
  ruvidez::exact_double_sum_add(a, inf);
  ruvidez::exact_double_sum_add(b, -inf);
  ruvidez::exact_double_sum_merge(a, b);
  EXPECT_TRUE(std::isnan(ruvidez::exact_double_sum_to_double(a)));
  EXPECT_FALSE(ruvidez::exact_double_sum_equal(a, b));
}

std::vector<unsigned char> bytes_of(const exact_double_sum& s) {
  std::vector<unsigned char> b(ruvidez::exact_double_sum_bytes);
  ruvidez::exact_double_sum_serialise(s, b.data());
  return b;
}

exact_double_sum exact_of(const std::vector<double>& v) {
  exact_double_sum s;
  for (const double d : v) ruvidez::exact_double_sum_add(s, d);
  return s;
}

TEST(ExactDoubleSum, SerialisedBytesAreFixedAndReadBack) {
  // 1.0 is 2^1074 units: digit 33 (2^1056 units) holds 2^18, its byte 2 bit 2.
  std::vector<unsigned char> one(ruvidez::exact_double_sum_bytes, 0);
  one[4 * 33 + 2] = 0x04;
  EXPECT_EQ(bytes_of(exact_of({1.0})), one);
  // -1.0: two's complement over the digits, the top digit -1; the flags stay 0.
  std::vector<unsigned char> minus_one(ruvidez::exact_double_sum_bytes, 0);
  minus_one[4 * 33 + 2] = 0xfc;
  for (int b = 4 * 33 + 3; b < 272; ++b) minus_one[b] = 0xff;
  EXPECT_EQ(bytes_of(exact_of({-1.0})), minus_one);
  // The same value, however it was reached, gives the same bytes.
  EXPECT_EQ(bytes_of(exact_of({0.75, 0.25})), one);
  EXPECT_EQ(bytes_of(exact_of({1e300, 1.0, -1e300})), one);

  const std::vector<double> values = {3.5, -0x1p-1070, std::numeric_limits<double>::infinity(), 1e307, 0x1p-1074};
  const exact_double_sum s = exact_of(values);
  std::vector<unsigned char> b = bytes_of(s);
  exact_double_sum back;
  ASSERT_TRUE(ruvidez::exact_double_sum_deserialise(b.data(), &back));
  EXPECT_TRUE(ruvidez::exact_double_sum_equal(back, s));
  EXPECT_EQ(bytes_of(back), b);
  const exact_double_sum finite = exact_of({3.5, -0x1p-1070, 1e307, 0x1p-1074});
  ASSERT_TRUE(ruvidez::exact_double_sum_deserialise(bytes_of(finite).data(), &back));
  EXPECT_EQ(bits(ruvidez::exact_double_sum_to_double(back)), bits(ruvidez::exact_double_sum_to_double(finite)));

  b[272] = 8;  // a flag serialise never writes
  EXPECT_FALSE(ruvidez::exact_double_sum_deserialise(b.data(), &back));
}

}  // namespace
