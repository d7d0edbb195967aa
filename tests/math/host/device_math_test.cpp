// The host backend's level-set math (SLEEF's 1-ulp vector functions) against
// the C library and against double-precision references, over sweeps of the
// arguments the fractal iteration passes and beyond, on every instruction set
// the processor has; and the special values the iteration relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/device_math.hpp"
#include "support/host_isas.hpp"

namespace {

using ruvidez::devmath::host_isa;

int32_t ordered(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i < 0 ? static_cast<int32_t>(0x80000000u) - i : i;
}

// Distance in units in the last place between two floats; two NaNs are equal, NaN and a number are not.
double ulps(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0.0 : INFINITY;
  return std::fabs(static_cast<double>(ordered(a)) - static_cast<double>(ordered(b)));
}

// Error of a float result against an exact (double) value, in ulps of the
// float grid at that value. SLEEF states its bound for normal results, so a
// subnormal one counts as exact here (the C-library bound still covers it).
double ulps_from_exact(float a, double exact) {
  if (std::isnan(a) || std::isnan(exact)) return std::isnan(a) && std::isnan(exact) ? 0.0 : INFINITY;
  const float near = static_cast<float>(exact);
  if (std::isinf(near) || std::isinf(a)) return a == near ? 0.0 : INFINITY;
  if (std::fabs(exact) < static_cast<double>(std::numeric_limits<float>::min())) return 0.0;
  const double gap = std::fabs(static_cast<double>(std::nextafter(near, INFINITY)) - static_cast<double>(near));
  const double ulp = gap > 0.0 ? gap : std::numeric_limits<float>::denorm_min();
  return std::fabs(static_cast<double>(a) - exact) / ulp;
}

// Every step-th float from lo to hi (lo <= hi, same sign or zero).
void sweep(float lo, float hi, uint32_t step, std::vector<float>* out) {
  uint32_t a;
  uint32_t b;
  const float from = std::fabs(lo) < std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
  const float to = std::fabs(lo) < std::fabs(hi) ? std::fabs(hi) : std::fabs(lo);
  std::memcpy(&a, &from, sizeof a);
  std::memcpy(&b, &to, sizeof b);
  const float sign = (lo < 0.0f || hi < 0.0f) ? -1.0f : 1.0f;
  for (uint32_t u = a; u <= b && u >= a; u += step) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    out->push_back(sign * f);
  }
}

struct one_arg_case {
  const char* name;
  float (*ours)(float);
  float (*clib)(float);
  double (*exact)(double);
  std::vector<float> args;
};

struct worst {
  double vs_clib = 0.0;
  double vs_exact = 0.0;
  std::string at;

  // Takes one result's errors; where it is the worst against the C library
  // so far, where(buffer) names its arguments.
  template <class Where>
  void take(double e_clib, double e_exact, Where where) {
    if (e_clib > vs_clib) {
      vs_clib = e_clib;
      char buffer[96];
      where(buffer, sizeof buffer);
      at = buffer;
    }
    if (e_exact > vs_exact) vs_exact = e_exact;
  }
};

void report(const std::string& what, const worst& w) {
  std::printf("[ devmath  ] %-28s worst %.2f ulp vs the C library, %.2f ulp vs exact%s\n", what.c_str(), w.vs_clib,
              w.vs_exact, w.at.c_str());
  testing::Test::RecordProperty(what, std::to_string(w.vs_clib));
}

// The C library's ulp budget for these functions is small but not zero, so
// against it we allow the 4 ulp that GPU device libraries document. Against
// the exact value SLEEF's u10 functions promise 1.0 ulp; the SSE2 atan2f
// measures 1.19 ulp for results just above the smallest normal float
// (atan2f(0x1.8ccdp-132, 0x1.f83cp-8)), far from any angle of the iteration.
constexpr double max_vs_clib = 4.0;
constexpr double max_vs_exact = 1.25;

TEST(HostDevmath, OneArgumentFunctionsAgreeWithTheCLibraryOverSweeps) {
  std::vector<float> acos_args;
  sweep(0.0f, 1.0f, 4099, &acos_args);
  sweep(-1.0f, -0.0f, 4099, &acos_args);
  for (float v : {1.0f, -1.0f, 0.0f, -0.0f, 1.0000001f, -1.0000001f, 2.0f}) acos_args.push_back(v);
  // 8*theta and 8*phi: up to 8*pi, and well beyond to reach the slow reduction.
  std::vector<float> trig_args;
  sweep(0.0f, 26.0f, 2053, &trig_args);
  sweep(-26.0f, -0.0f, 2053, &trig_args);
  sweep(26.0f, 1.0e6f, 40009, &trig_args);
  sweep(-1.0e6f, -26.0f, 40009, &trig_args);
  for (float v : {1.0e20f, -3.0e38f, 124.9f, 125.0f, 1.0e-40f, -0.0f}) trig_args.push_back(v);

  const one_arg_case cases[] = {
      {"acosf", ruvidez::devmath::acosf, ::acosf, static_cast<double (*)(double)>(std::acos), acos_args},
      {"sinf", ruvidez::devmath::sinf, ::sinf, static_cast<double (*)(double)>(std::sin), trig_args},
      {"cosf", ruvidez::devmath::cosf, ::cosf, static_cast<double (*)(double)>(std::cos), trig_args},
  };
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const one_arg_case& c : cases) {
      worst w;
      for (const float x : c.args) {
        const float got = c.ours(x);
        w.take(ulps(got, c.clib(x)), ulps_from_exact(got, c.exact(static_cast<double>(x))),
               [x](char* at, size_t size) { std::snprintf(at, size, " (at %a)", static_cast<double>(x)); });
      }
      const std::string what = std::string(c.name) + " " + ruvidez::devmath::host_isa_name(isa);
      report(what, w);
      EXPECT_LE(w.vs_clib, max_vs_clib) << what << w.at;
      EXPECT_LE(w.vs_exact, max_vs_exact) << what;
    }
  }
}

TEST(HostDevmath, PowAndAtan2AgreeWithTheCLibraryOverSweeps) {
  // pow(r, 8) for every norm the iteration raises (r <= bailout), tiny norms
  // whose power underflows, and other exponents over a wide range.
  std::vector<float> bases;
  sweep(0.0f, 12.0f, 2053, &bases);
  sweep(12.0f, 1.0e5f, 20011, &bases);
  sweep(-12.0f, -0.0f, 40009, &bases);  // an even power; other exponents give NaN, as in the C library
  for (float v : {1.0e-30f, 2.0e-19f, 6.0e4f, 7.0e4f, 3.0e38f}) bases.push_back(v);
  const float exponents[] = {8.0f, 0.5f, 2.0f, 3.0f, -1.5f, 10.3f};
  // atan2(x, z) of iterates: both signs, magnitudes from subnormal to huge, zeros.
  std::vector<float> coords;
  for (int e = -140; e <= 120; e += 7) {
    for (float m : {1.0f, 1.7f, 3.1f}) {
      coords.push_back(std::ldexp(m, e));
      coords.push_back(-std::ldexp(m, e));
    }
  }
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> box(-2.0f, 2.0f);
  for (int i = 0; i < 160; ++i) coords.push_back(box(gen));
  for (float v : {0.0f, -0.0f}) coords.push_back(v);

  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const float y : exponents) {
      worst w;
      for (const float x : bases) {
        const float got = ruvidez::devmath::powf(x, y);
        w.take(ulps(got, ::powf(x, y)), ulps_from_exact(got, std::pow(static_cast<double>(x), static_cast<double>(y))),
               [x](char* at, size_t size) { std::snprintf(at, size, " (at %a)", static_cast<double>(x)); });
      }
      const std::string what =
          "powf(x, " + std::to_string(y).substr(0, 4) + ") " + ruvidez::devmath::host_isa_name(isa);
      report(what, w);
      EXPECT_LE(w.vs_clib, max_vs_clib) << what << w.at;
      EXPECT_LE(w.vs_exact, max_vs_exact) << what;
      // The exponent of the iteration: squared in double precision, rounded once.
      if (y == 8.0f) {
        EXPECT_LE(w.vs_exact, 0.5 + 1e-6) << what;
      }
    }
    worst w;
    for (const float a : coords) {
      for (const float b : coords) {
        const float got = ruvidez::devmath::atan2f(a, b);
        w.take(ulps(got, ::atan2f(a, b)),
               ulps_from_exact(got, std::atan2(static_cast<double>(a), static_cast<double>(b))),
               [a, b](char* at, size_t size) {
                 std::snprintf(at, size, " (at %a, %a)", static_cast<double>(a), static_cast<double>(b));
               });
      }
    }
    const std::string what = std::string("atan2f ") + ruvidez::devmath::host_isa_name(isa);
    report(what, w);
    EXPECT_LE(w.vs_clib, max_vs_clib) << what << w.at;
    EXPECT_LE(w.vs_exact, max_vs_exact) << what;
  }
}

TEST(HostDevmath, SpecialValuesTheIterationMeets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    const char* name = ruvidez::devmath::host_isa_name(isa);
    // The origin: 0/0 makes the polar angle NaN; the azimuth atan2(0, 0) is 0.
    EXPECT_TRUE(std::isnan(ruvidez::devmath::acosf(nan))) << name;
    EXPECT_TRUE(std::isnan(ruvidez::devmath::sinf(nan))) << name;
    EXPECT_TRUE(std::isnan(ruvidez::devmath::cosf(inf))) << name;
    EXPECT_EQ(ruvidez::devmath::atan2f(0.0f, 0.0f), 0.0f) << name;
    EXPECT_FALSE(std::signbit(ruvidez::devmath::atan2f(0.0f, 0.0f))) << name;
    EXPECT_EQ(ruvidez::devmath::acosf(1.0f), 0.0f) << name;
    EXPECT_EQ(ruvidez::devmath::powf(0.0f, 8.0f), 0.0f) << name;
    EXPECT_EQ(ruvidez::devmath::powf(0.5f, 8.0f), 0.00390625f) << name;
    EXPECT_EQ(ruvidez::devmath::powf(2.0f, 8.0f), 256.0f) << name;
    EXPECT_EQ(ruvidez::devmath::powf(inf, 8.0f), inf) << name;
    EXPECT_EQ(ruvidez::devmath::sinf(0.0f), 0.0f) << name;
    EXPECT_EQ(ruvidez::devmath::cosf(0.0f), 1.0f) << name;
    // Every NaN result is the default NaN, whatever the argument's payload.
    for (const float r :
         {ruvidez::devmath::acosf(nan), ruvidez::devmath::acosf(2.0f), ruvidez::devmath::sinf(-nan),
          ruvidez::devmath::cosf(nan), ruvidez::devmath::powf(nan, 8.0f), ruvidez::devmath::atan2f(nan, 1.0f)}) {
      uint32_t u;
      std::memcpy(&u, &r, sizeof u);
      EXPECT_EQ(u, 0xFFC00000u) << name;
    }
  }
}

TEST(HostDevmath, TheInstructionSetIsChosenOnceAndOnlyIfSupported) {
  using ruvidez::devmath::host_isa_name;
  using ruvidez::devmath::host_isa_supported;
  const host_isa active = ruvidez::devmath::active_host_isa();
  EXPECT_TRUE(host_isa_supported(host_isa::portable));
  EXPECT_TRUE(host_isa_supported(active));
  // Without RUVIDEZ_HOST_ISA the first supported set in the order of preference.
  if (std::getenv("RUVIDEZ_HOST_ISA") == nullptr) {
    EXPECT_EQ(active, ruvidez_test::supported_host_isas().front());
  }
  for (const host_isa isa : ruvidez::devmath::all_host_isas) {
    if (!host_isa_supported(isa)) {
      EXPECT_FALSE(ruvidez::devmath::select_host_isa(isa)) << host_isa_name(isa);
      EXPECT_EQ(ruvidez::devmath::active_host_isa(), active);
    }
  }
  const char* names[] = {"sse2", "avx2", "avx512", "advsimd", "advsimdnofma", "portable"};
  const host_isa isas[] = {host_isa::sse2,    host_isa::avx2,         host_isa::avx512,
                           host_isa::advsimd, host_isa::advsimdnofma, host_isa::portable};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(host_isa_name(isas[i]), names[i]);
}

// The dispatcher reads the processor (CPUID) and the state the operating
// system saves (XCR0) itself; Linux lists a feature in /proc/cpuinfo only
// where it also saves that feature's registers, an independent view of the
// same answer.
TEST(HostDevmath, TheX86SetsAreSupportedWhereTheKernelListsThem) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "not an x86-64 build";
#else
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string flags;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      flags = line.substr(line.find(':') + 1) + " ";
      break;
    }
  }
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  const auto listed = [&](const char* f) { return flags.find(std::string(" ") + f + " ") != std::string::npos; };
  EXPECT_EQ(ruvidez::devmath::host_isa_supported(host_isa::avx2), listed("avx2") && listed("fma"));
  EXPECT_EQ(ruvidez::devmath::host_isa_supported(host_isa::avx512), listed("avx512f"));
  if (!listed("avx512f")) GTEST_SKIP() << "this processor lacks AVX-512F: the avx512 set is not tested here";
#endif
}

}  // namespace
