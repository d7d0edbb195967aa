// The double field: its math functions against the C library, its cycle
// skip against the plain double orbit, and the evaluator of point lists
// against the orbit loop, point by point.
//
// Functions: SLEEF's 1-ulp double functions and glibc's (below 1 ulp) may
// differ by 2 ulp at most; both families of instruction sets are checked,
// and a NaN result is the default NaN on both (on the cuda backend, whose
// host code calls the C library, the test reads the C library itself).
//
// Cycle skip: the argument is that of the float map (a step depends on the
// iterate and the sample point alone), so the skipping loop must leave the
// plain loop's bits at every count; the points reach fixed points, longer
// periods and escapes in double too, or the comparison would prove little.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "levelset/kelcufracls_function.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/point_values.hpp"
#include "levelset/scalar_ops_double.hpp"
#include "math/device_math.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "support/host_isas.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;
using ops = mt_scalar_ops_double;

uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Distance in units in the last place between two finite doubles of one sign.
uint64_t ulps(double a, double b) {
  const int64_t ia =
      static_cast<int64_t>(bits(a)) < 0 ? INT64_MIN - static_cast<int64_t>(bits(a)) : static_cast<int64_t>(bits(a));
  const int64_t ib =
      static_cast<int64_t>(bits(b)) < 0 ? INT64_MIN - static_cast<int64_t>(bits(b)) : static_cast<int64_t>(bits(b));
  return ia > ib ? static_cast<uint64_t>(ia - ib) : static_cast<uint64_t>(ib - ia);
}

constexpr uint64_t default_nan = 0xFFF8000000000000u;

void expect_functions_near_the_c_library(const std::string& label) {
  std::mt19937_64 gen(77);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> wide(-3000.0, 3000.0);
  uint64_t worst_acos = 0, worst_atan2 = 0, worst_sin = 0, worst_cos = 0;
  for (int k = 0; k < 20000; ++k) {
    const double u = unit(gen);
    const double a = wide(gen), b = wide(gen) * (k % 3 == 0 ? 1e-6 : 1.0);
    worst_acos = std::max(worst_acos, ulps(ruvidez::devmath::acos(u), std::acos(u)));
    worst_atan2 = std::max(worst_atan2, ulps(ruvidez::devmath::atan2(a, b), std::atan2(a, b)));
    double s, c;
    ruvidez::devmath::sincos(a, &s, &c);
    // Near a zero of sin or cos a relative measure means nothing; count in ulps of 1 there.
    worst_sin =
        std::max(worst_sin, std::fabs(std::sin(a)) < 1e-3 ? static_cast<uint64_t>(std::fabs(s - std::sin(a)) / 0x1p-52)
                                                          : ulps(s, std::sin(a)));
    worst_cos =
        std::max(worst_cos, std::fabs(std::cos(a)) < 1e-3 ? static_cast<uint64_t>(std::fabs(c - std::cos(a)) / 0x1p-52)
                                                          : ulps(c, std::cos(a)));
  }
  EXPECT_LE(worst_acos, 2u) << label;
  EXPECT_LE(worst_atan2, 2u) << label;
  EXPECT_LE(worst_sin, 2u) << label;
  EXPECT_LE(worst_cos, 2u) << label;
  // The edges the map meets: y / r = +-1, atan2 of signed zeros, and NaN.
  EXPECT_EQ(bits(ruvidez::devmath::acos(1.0)), bits(0.0)) << label;
  EXPECT_EQ(ruvidez::devmath::acos(-1.0), std::acos(-1.0)) << label;
  EXPECT_EQ(bits(ruvidez::devmath::atan2(0.0, 0.0)), bits(0.0)) << label;
  EXPECT_EQ(bits(ruvidez::devmath::atan2(-0.0, 1.0)), bits(-0.0)) << label;
  EXPECT_EQ(ruvidez::devmath::atan2(0.0, -1.0), std::atan2(0.0, -1.0)) << label;
  // NaN results: the default NaN from the host backend's functions; the C
  // library's (the cuda backend's host code) promise no payload.
  const double nan = __builtin_nan("");
  double s, c;
  ruvidez::devmath::sincos(nan, &s, &c);
  const double results[] = {ruvidez::devmath::acos(nan), ruvidez::devmath::acos(2.0), ruvidez::devmath::atan2(nan, 1.0),
                            s, c};
  for (const double r : results) {
#if defined(RUVIDEZ_BACKEND_HOST)
    EXPECT_EQ(bits(r), default_nan) << label;
#else
    EXPECT_TRUE(std::isnan(r)) << label;
#endif
  }
}

TEST(DoubleField, FunctionsAreWithinTwoUlpOfTheCLibrary) {
#if defined(RUVIDEZ_BACKEND_HOST)
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    expect_functions_near_the_c_library(ruvidez::devmath::host_isa_name(isa));
  }
#else
  expect_functions_near_the_c_library("C library");
#endif
}

TEST(DoubleField, EighthPowerIsNearlyCorrectlyRounded) {
  // Against x^8 in long double (64-bit mantissa, 11 bits beyond double).
  std::mt19937_64 gen(8);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  uint64_t worst = 0;
  for (int k = 0; k < 20000; ++k) {
    const double x = std::ldexp(mantissa(gen), k % 200 - 100) * (k % 2 ? -1.0 : 1.0);
    long double want = static_cast<long double>(x);
    for (int j = 0; j < 3; ++j) want = want * want;
    worst = std::max(worst, ulps(ruvidez::devmath::pow8(x), static_cast<double>(want)));
  }
  EXPECT_LE(worst, 1u);
  EXPECT_TRUE(std::isinf(ruvidez::devmath::pow8(1e40)));
  EXPECT_TRUE(std::isnan(ruvidez::devmath::pow8(__builtin_nan(""))));
  EXPECT_EQ(ruvidez::devmath::pow8(-2.0), 256.0);
}

const int niters[] = {0, 1, 2, 3, 4, 7, 8, 31, 32, 64, 100, 128, 255, 256, 300, 512};

// The plain double orbit of p: its value after each count of `niters`, and
// its first repeat (period 0: none), found with a table of every iterate seen.
struct plain_orbit {
  std::vector<double> values;
  bool escaped = false;
  int period = 0;
};

template <mt_power_map Map>
plain_orbit follow(double px, double py, double pz, double level, double bailout) {
  plain_orbit o;
  double x = px, y = py, z = pz;
  double r = mt_power8_norm<ops>(x, y, z);
  std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, int>>> seen;
  auto first_seen = [&](int steps) {
    const uint64_t key = bits(x) ^ (bits(y) * 0x9E3779B97F4A7C15u);
    for (const auto& e : seen[key]) {
      if (e.first == bits(z)) return e.second;
    }
    seen[key].emplace_back(bits(z), steps);
    return steps;
  };
  first_seen(0);
  size_t next = 0;
  for (int s = 0;; ++s) {
    while (next < std::size(niters) && niters[next] == s) {
      o.values.push_back(r - level);
      ++next;
    }
    if (next == std::size(niters)) break;
    if (r > bailout) {
      o.escaped = true;
      while (o.values.size() < std::size(niters)) o.values.push_back(r - level);
      break;
    }
    mt_power8_step<Map, ops>(&x, &y, &z, &r, px, py, pz);
    if (o.period == 0) {
      const int at = first_seen(s + 1);
      if (at != s + 1) o.period = s + 1 - at;
    }
  }
  return o;
}

struct point3 {
  double x, y, z;
};

std::vector<point3> orbit_points() {
  std::vector<point3> pts = {{0, 0, 0}, {0, 0.5, 0}, {0, -0.7, 0}, {0.25, 0, -0.5}, {0, 10, 0}, {6, 8, 0}};
  std::mt19937_64 gen(4242);
  std::uniform_real_distribution<double> box(-1.1, 1.1);
  while (pts.size() < 1500) {
    const point3 p{box(gen), box(gen), box(gen)};
    if (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) <= 1.1) pts.push_back(p);
  }
  return pts;
}

template <mt_power_map Map>
void expect_cycle_skip_exact(const std::vector<point3>& pts, const std::string& label) {
  const double level = 2.0, bailout = 10.0;
  int escaped = 0, fixed = 0, longer = 0;
  constexpr int count = static_cast<int>(std::size(niters));
  for (const point3& p : pts) {
    const plain_orbit o = follow<Map>(p.x, p.y, p.z, level, bailout);
    escaped += o.escaped;
    fixed += o.period == 1;
    longer += o.period > 1;
    double skipped[count], plain[count];
    mt_orbit_values_of<Map, true, ops>(p.x, p.y, p.z, level, bailout, niters, count, skipped);
    mt_orbit_values_of<Map, false, ops>(p.x, p.y, p.z, level, bailout, niters, count, plain);
    int wrong = 0;
    for (int n = 0; n < count; ++n) {
      wrong += bits(skipped[n]) != bits(o.values[n]);
      wrong += bits(plain[n]) != bits(o.values[n]);
    }
    EXPECT_EQ(wrong, 0) << label << " at (" << p.x << ", " << p.y << ", " << p.z << "), period " << o.period;
  }
  EXPECT_GT(escaped, 0) << label;
  EXPECT_GT(fixed, 0) << label;
  EXPECT_GT(longer, 0) << label;
}

TEST(DoubleField, CycleSkipEndsOnThePlainDoubleOrbitsBits) {
  const std::vector<point3> pts = orbit_points();
#if defined(RUVIDEZ_BACKEND_HOST)
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    const std::string name = ruvidez::devmath::host_isa_name(isa);
    expect_cycle_skip_exact<mt_power_map::standard>(pts, "standard, " + name);
    expect_cycle_skip_exact<mt_power_map::fast>(pts, "fast, " + name);
  }
#else
  expect_cycle_skip_exact<mt_power_map::standard>(pts, "standard");
  expect_cycle_skip_exact<mt_power_map::fast>(pts, "fast");
#endif
}

// The point list (the engine's double lanes where the instruction set has
// them, else the kernel) against the scalar orbit loop, point by point,
// on a count that leaves a partial group of lanes.
void expect_point_list_is_the_orbit_loop(const std::string& label) {
  std::vector<point3> pts = orbit_points();
  pts.push_back({__builtin_nan(""), 0.5, 0.5});
  pts.push_back({1e308, 1e308, 0.0});
  pts.push_back({-0.0, -0.5, -0.0});
  // Points from 1e-60 to 1e37 and at the ends of the range where the lanes
  // take x^8's error terms by a fused operation ([2^-100, 2^100]), read
  // with a bailout radius that lets them make a step.
  for (int k = -60; k <= 37; ++k)
    pts.push_back({0.3 * std::pow(10.0, k), -0.7 * std::pow(10.0, k), 0.5 * std::pow(10.0, k)});
  for (const double end : {0x1p-100, 0x1p100}) {
    for (const double r : {std::nextafter(end, 0.0), end, std::nextafter(end, 1e300)}) pts.push_back({0.0, r, 0.0});
  }
  std::vector<double> xyz;
  for (const point3& p : pts) xyz.insert(xyz.end(), {p.x, p.y, p.z});
  const long n = static_cast<long>(pts.size());
  for (const mt_power_map map : {mt_power_map::standard, mt_power_map::fast}) {
    // Short counts; then orbits long enough for periods above 1 to be found
    // while other lanes take new points.
    for (const mt_double_functionpars fp :
         {mt_double_functionpars{0, 1.25, 4.0}, mt_double_functionpars{1, 1.25, 4.0},
          mt_double_functionpars{64, 1.25, 4.0}, mt_double_functionpars{256, 2.0, 10.0},
          mt_double_functionpars{1, 1.25, 1e300}, mt_double_functionpars{2, 1.25, 1e300}}) {
      const int niter = fp.niter;
      std::vector<double> got(pts.size(), -7.0);
      ASSERT_EQ(mt_evaluate_points_double(fp, map, xyz.data(), got.data(), n), ruvidez::kelcu_success);
      int wrong = 0;
      for (size_t q = 0; q < pts.size(); ++q) {
        double want;
        if (map == mt_power_map::fast) {
          mt_orbit_values_of<mt_power_map::fast, false, ops>(pts[q].x, pts[q].y, pts[q].z, fp.level, fp.bailout,
                                                             &fp.niter, 1, &want);
        } else {
          mt_orbit_values_of<mt_power_map::standard, false, ops>(pts[q].x, pts[q].y, pts[q].z, fp.level, fp.bailout,
                                                                 &fp.niter, 1, &want);
        }
        if (want != want) want = mt_double_field_nan();
        if (bits(got[q]) != bits(want) && ++wrong <= 3) {
          ADD_FAILURE() << label << " at (" << pts[q].x << ", " << pts[q].y << ", " << pts[q].z << "): " << std::hex
                        << bits(got[q]) << ", the loop " << bits(want);
        }
      }
      EXPECT_EQ(wrong, 0) << label << ", map " << static_cast<int>(map) << ", niter " << niter;
    }
  }
}

TEST(DoubleField, PointListGivesTheOrbitLoopsBitsAndRefusesANegativeCount) {
  RUVIDEZ_REQUIRE_DEVICE();
#if defined(RUVIDEZ_BACKEND_HOST)
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const bool engine : {true, false}) {
      const bool previous = set_accelerated_kernels(engine);
      expect_point_list_is_the_orbit_loop(std::string(ruvidez::devmath::host_isa_name(isa)) +
                                          (engine ? ", engine" : ", kernel"));
      set_accelerated_kernels(previous);
    }
  }
#else
  expect_point_list_is_the_orbit_loop("kernel");
#endif
  const double xyz[3] = {0.5, 0.5, 0.5};
  double out = 5.0;
  EXPECT_EQ(mt_evaluate_points_double({8, 2.0, 10.0}, mt_power_map::standard, xyz, &out, 0), ruvidez::kelcu_success);
  EXPECT_EQ(mt_evaluate_points_double({8, 2.0, 10.0}, mt_power_map::standard, xyz, &out, -1), ruvidez::kelcu_failure);
  EXPECT_EQ(out, 5.0);
}

}  // namespace
