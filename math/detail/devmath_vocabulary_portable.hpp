// Implementation detail of the host backend's math: the portable vocabulary,
// one float "lane" in plain C++ and SLEEF's pure-C scalar functions, which
// every processor runs. It is the vocabulary of a processor without one of
// its own, and a reference on those that have one: it uses no fused
// multiply-add, so it gives the bits of the SSE2 and AdvSIMD-without-FMA
// vocabularies (SLEEF computes each function with the same algorithm on
// every instruction set), at the speed of scalar code. Same contract as
// devmath_vocabulary_sse2.hpp; internal linkage.
#pragma once

#include <sleef.h>

#include <cstdint>
#include <cstring>

namespace ruvidez {
namespace devmath {
namespace {

struct vocabulary_portable {
  using value = float;
  using mask = bool;
  static constexpr int width = 1;
  static constexpr const char* name = "portable";
  // Whether invalid arithmetic (0 x inf, inf - inf) gives the default NaN
  // 0xFFC00000: x86's does, aarch64's gives 0x7FC00000.
#if defined(__x86_64__) || defined(__i386__)
  static constexpr bool invalid_gives_default_nan = true;
#else
  static constexpr bool invalid_gives_default_nan = false;
#endif

  static value load(const float* p) { return *p; }
  static void store(float* p, value a) { *p = a; }
  static value splat(float a) { return a; }
  static value splat_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  static float first(value a) { return a; }

  static value add(value a, value b) { return a + b; }
  static value sub(value a, value b) { return a - b; }
  static value mul(value a, value b) { return a * b; }
  static value div(value a, value b) { return a / b; }
  static value sqrt(value a) { return __builtin_sqrtf(a); }
  static value abs(value a) { return __builtin_fabsf(a); }

  static mask gt(value a, value b) { return a > b; }
  static mask ge(value a, value b) { return a >= b; }
  static mask le(value a, value b) { return a <= b; }
  static mask eq(value a, value b) { return a == b; }
  static mask unordered(value a, value b) { return a != a || b != b; }
  static mask either(mask a, mask b) { return a || b; }
  static mask both(mask a, mask b) { return a && b; }
  static mask but_not(mask a, mask b) { return a && !b; }
  static mask same(value a, value b) {
    uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub;
  }
  static value select(mask m, value a, value b) { return m ? b : a; }
  static unsigned int bits(mask m) { return m ? 1u : 0u; }
  static mask lanes(unsigned int bits) { return (bits & 1u) != 0; }
  static mask reached(const int* steps, const int* limits) { return *steps >= *limits; }
  static mask powers_of_two(const int* steps) { return (*steps & (*steps - 1)) == 0; }

  static value sleef_acos(value a) { return Sleef_acosf1_u10purec(a); }
  static value sleef_atan2(value y, value x) { return Sleef_atan2f1_u10purec(y, x); }
  static value sleef_pow(value a, value b) { return Sleef_powf1_u10purec(a, b); }
  static void sleef_sincos(value a, value* s, value* c) {
    const Sleef_float_2 r = Sleef_cinz_sincosf1_u10purec(a);
    *s = r.x;
    *c = r.y;
  }
  // a^8 as ((a^2)^2)^2 in double precision, rounded once to float.
  static value eighth_power(value a) {
    double d = a;
    for (int k = 0; k < 3; ++k) d = d * d;
    return static_cast<float>(d);
  }
};

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
