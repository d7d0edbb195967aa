// The exact float sum against Python's math.fsum (a correctly rounded sum of
// doubles) and exact rational arithmetic (fractions.Fraction), on the
// triangle areas of a real grid and on floats from every binade of both
// signs; fixed cases whose rounding is known (ties, double rounding, the
// float range's ends, infinities and NaN); independence of order and
// grouping; and the serialised bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "math/exact_sum.hpp"
#include "support/bytes.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez_test::bits;

using ruvidez::exact_float_sum;
using ruvidez::exact_sum_to_double;
using ruvidez::exact_sum_to_float;

exact_float_sum sum_of(const std::vector<float>& values) {
  exact_float_sum s;
  for (float v : values) ruvidez::exact_sum_add(s, v);
  return s;
}

std::vector<unsigned char> bytes_of(const exact_float_sum& s) {
  std::vector<unsigned char> b(ruvidez::exact_sum_bytes);
  ruvidez::exact_sum_serialise(s, b.data());
  return b;
}

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Python's correctly rounded double (math.fsum) and float (rounding the
// exact Fraction to the nearest float, ties to even) of the values' sum.
struct python_sums {
  double fsum;
  float nearest_float;
};

python_sums python_exact_sums(const std::vector<float>& values) {
  ruvidez_test::scratch_dir dir;
  {
    std::ofstream out(dir.file("values.txt"));
    char line[64];
    for (float v : values) {
      std::snprintf(line, sizeof line, "%a\n", static_cast<double>(v));
      out << line;
    }
  }
  const std::string script = dir.file("sums.py");
  std::ofstream(script) << R"(import math, struct, sys
from fractions import Fraction
values = [float.fromhex(l) for l in open(sys.argv[1]) if l.strip()]
exact = sum((Fraction(v) for v in values), Fraction(0))
def as_float(b): return struct.unpack("<f", struct.pack("<I", b))[0]
def bits_of(f): return struct.unpack("<I", struct.pack("<f", f))[0]
near = bits_of(float(exact))  # the double's float: at most one float away
best = min((b for b in (near - 1, near, near + 1) if 0 <= b < 2**32 and math.isfinite(as_float(b))),
           key=lambda b: (abs(Fraction(as_float(b)) - exact), b & 1))
print(math.fsum(values).hex(), as_float(best).hex())
)";
  const auto r = ruvidez_test::run_command(std::string(RUVIDEZ_PYTHON) + " " + script + " " + dir.file("values.txt"));
  EXPECT_EQ(r.status, 0);
  python_sums p{NAN, NAN};
  char d[64], f[64];
  if (std::sscanf(r.output.c_str(), "%63s %63s", d, f) == 2) {
    p.fsum = std::strtod(d, nullptr);
    p.nearest_float = static_cast<float>(std::strtod(f, nullptr));
  }
  return p;
}

// The float area of every triangle of a grid, through the one cell mesher.
std::vector<float> triangle_areas(const ruvidez::fractallevelset::marchingtet_pars& pars) {
  using namespace ruvidez::fractallevelset;
  std::vector<float> areas;
  marchingtet_pars p = pars;
  mtcube cube;
  const long cells = static_cast<long>(p.nx) * p.ny * p.nz;
  for (long I = 0; I < cells; ++I) {
    mtgetcube(p, I, cube);
    cube.eval_function(p.fpars);
    cube.for_each_triangle([&](const triangle& t1, const triangle& t2, int n) {
      areas.push_back(t1.area());
      if (n == 2) areas.push_back(t2.area());
    });
  }
  return areas;
}

TEST(ExactSum, AgreesWithFsumAndExactRationalsOnTriangleAreasAndOnEveryBinade) {
  const std::vector<float> areas =
      triangle_areas(ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 24, 24, 8));
  ASSERT_GT(areas.size(), 10000u);

  // Floats of both signs from the subnormals up to 2^100, and the largest
  // float four times with alternating signs: heavy cancellation, and a
  // float running sum would overflow on the way.
  std::mt19937 gen(20240611u);
  std::vector<float> wide = {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < 20000; ++i) {
    const uint32_t r = gen();
    const uint32_t exponent = (r >> 23) % 228u;  // biased: 0 (subnormal) ... 227 (2^100)
    const uint32_t b = (r & 0x807fffffu) | (exponent << 23);
    float f;
    std::memcpy(&f, &b, sizeof f);
    wide.push_back(f);
  }
  std::shuffle(wide.begin() + 2, wide.end(), gen);

  const std::vector<float>* lists[] = {&areas, &wide};
  for (const std::vector<float>* values : lists) {
    const exact_float_sum s = sum_of(*values);
    const python_sums want = python_exact_sums(*values);
    EXPECT_EQ(bits(exact_sum_to_double(s)), bits(want.fsum)) << exact_sum_to_double(s) << " vs " << want.fsum;
    EXPECT_EQ(bits(exact_sum_to_float(s)), bits(want.nearest_float));
  }

  // A long double running sum of the areas lands within its own rounding of the exact value.
  long double running = 0.0L;
  for (float a : areas) running += a;
  const double exact = exact_sum_to_double(sum_of(areas));
  EXPECT_NEAR(static_cast<double>(running), exact, exact * areas.size() * 1.1e-19);
}

TEST(ExactSum, RoundsOnceAtTiesRangeEndsAndSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = 0x1p-149f;  // the smallest subnormal
  struct round_case {
    const char* what;
    std::vector<float> values;
    double as_double;
    float as_float;
  };
  const round_case cases[] = {
      {"nothing", {}, 0.0, 0.0f},
      {"zeros of both signs give +0", {-0.0f, -0.0f}, 0.0, 0.0f},
      {"the smallest subnormal", {tiny}, 0x1p-149, tiny},
      {"subnormals add without loss", {tiny, tiny, tiny}, 0x3p-149, 0x3p-149f},
      {"a tie rounds to even", {1.0f, 0x1p-24f}, 0x1.000001p0, 1.0f},
      {"above a tie by one subnormal: no double rounding",
       {1.0f, 0x1p-24f, tiny},
       0x1.000001p0 + 0x1p-149,
       0x1.000002p0f},
      {"an odd tie rounds up", {0x1.000002p0f, 0x1p-24f}, 0x1.000003p0, 0x1.000004p0f},
      {"below a tie by one subnormal", {0x1.000002p0f, 0x1p-24f, -tiny}, 0x1.000003p0, 0x1.000002p0f},
      {"a subnormal sum", {0x1p-130f, -0x1p-149f, -0x1p-149f}, 0x1p-130 - 0x1p-148, 0x1p-130f - 0x1p-148f},
      {"the largest and the smallest: nothing absorbed", {FLT_MAX, tiny, -FLT_MAX}, 0x1p-149, tiny},
      {"cancellation", {1e30f, 1.0f, -1e30f}, 1.0, 1.0f},
      {"beyond the float range", {FLT_MAX, FLT_MAX}, 2.0 * FLT_MAX, inf},
      {"a negative sum", {-3.0f, 0.5f}, -2.5, -2.5f},
      {"an infinity", {1.0f, inf, 2.0f}, HUGE_VAL, inf},
      {"a negative infinity", {-inf, FLT_MAX}, -HUGE_VAL, -inf},
  };
  // Rounding to nearest is symmetric: the negated values round to the
  // negated result in every case (a negative sum is held in two's
  // complement, and its magnitude must be exact to the last unit of 2^-149
  // for ties and the smallest subnormal). A zero stays +0.
  for (const round_case& c : cases) {
    for (const bool negated : {false, true}) {
      std::vector<float> values = c.values;
      if (negated) {
        for (float& v : values) v = -v;
      }
      const double as_double = negated && c.as_double != 0.0 ? -c.as_double : c.as_double;
      const float as_float = negated && c.as_float != 0.0f ? -c.as_float : c.as_float;
      const exact_float_sum s = sum_of(values);
      EXPECT_EQ(bits(exact_sum_to_double(s)), bits(as_double)) << c.what << (negated ? ", negated" : "");
      EXPECT_EQ(bits(exact_sum_to_float(s)), bits(as_float)) << c.what << (negated ? ", negated" : "");
    }
  }
  for (const std::vector<float>& v :
       {std::vector<float>{1.0f, nan}, std::vector<float>{inf, -inf}, std::vector<float>{-nan, 2.0f}}) {
    EXPECT_TRUE(std::isnan(exact_sum_to_double(sum_of(v))));
    EXPECT_TRUE(std::isnan(exact_sum_to_float(sum_of(v))));
  }
}

TEST(ExactSum, AnyOrderAndAnyGroupingGiveTheSameBytes) {
  std::mt19937 gen(7u);
  std::vector<float> values;
  std::uniform_real_distribution<float> magnitude(-40.0f, 40.0f);
  for (int i = 0; i < 5000; ++i) {
    const float v = std::ldexp(1.0f + (gen() & 0xffffffu) * 0x1p-24f, static_cast<int>(magnitude(gen)));
    values.push_back((gen() & 1u) != 0u ? v : -v);
  }
  const std::vector<unsigned char> want = bytes_of(sum_of(values));
  for (int trial = 0; trial < 4; ++trial) {
    std::shuffle(values.begin(), values.end(), gen);
    // Split among a few accumulators, then merge them in another order.
    std::vector<exact_float_sum> parts(1 + trial * 3);
    for (float v : values) ruvidez::exact_sum_add(parts[gen() % parts.size()], v);
    exact_float_sum total;
    for (size_t p = parts.size(); p-- > 0;) ruvidez::exact_sum_merge(total, parts[p]);
    EXPECT_EQ(bytes_of(total), want) << "trial " << trial;
    EXPECT_TRUE(ruvidez::exact_sum_equal(total, sum_of(values)));
  }

  // Merging a sum into itself 62 times: 2^62 copies, far past the point
  // where the digits' carries must move (and a float sum's range).
  for (float v : {0x1.fffffep127f, 0x1.fffffep-100f, -0x1.fffffep31f}) {
    exact_float_sum s = sum_of({v});
    for (int k = 0; k < 62; ++k) ruvidez::exact_sum_merge(s, exact_float_sum(s));
    EXPECT_EQ(exact_sum_to_double(s), std::ldexp(static_cast<double>(v), 62)) << v;
  }
}

TEST(ExactSum, SerialisedBytesAreFixedAndReadBack) {
  // 1.0 is 2^149 units: digit 4 (2^128 units) holds 2^21.
  std::vector<unsigned char> one(ruvidez::exact_sum_bytes, 0);
  one[18] = 0x20;
  EXPECT_EQ(bytes_of(sum_of({1.0f})), one);
  // -1.0: two's complement over the digits, the top digit -1.
  std::vector<unsigned char> minus_one(ruvidez::exact_sum_bytes, 0);
  minus_one[18] = 0xe0;
  for (int b = 19; b < 44; ++b) minus_one[b] = 0xff;
  EXPECT_EQ(bytes_of(sum_of({-1.0f})), minus_one);

  const std::vector<float> values = {3.5f, -0x1p-140f, std::numeric_limits<float>::infinity(), 7e37f};
  const exact_float_sum s = sum_of(values);
  std::vector<unsigned char> b = bytes_of(s);
  exact_float_sum back;
  ASSERT_TRUE(ruvidez::exact_sum_deserialise(b.data(), &back));
  EXPECT_TRUE(ruvidez::exact_sum_equal(back, s));
  EXPECT_EQ(bytes_of(back), b);

  b[44] = 8;  // a flag serialise never writes
  EXPECT_FALSE(ruvidez::exact_sum_deserialise(b.data(), &back));
}

}  // namespace
