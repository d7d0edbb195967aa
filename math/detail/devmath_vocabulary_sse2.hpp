// Implementation detail of the host backend's math: the SSE2 vocabulary, 4
// float lanes in an __m128. SSE2 is part of every x86-64 processor.
//
// A vocabulary names an instruction set's single operations (each one IEEE
// rounding, nothing fused) and SLEEF's 1-ulp ("u10") vector functions for
// it; math/detail/devmath_lanes.hpp builds the level-set math on top of it
// once for every instruction set, and the host engine steps its lanes with
// it. Everything here has internal linkage, so that no copy compiled for one
// instruction set can stand in for another file's code.
#pragma once

#include <emmintrin.h>
#include <sleef.h>

#include <cstdint>

namespace ruvidez {
namespace devmath {
namespace {

struct vocabulary_sse2 {
  using value = __m128;
  using mask = __m128;
  static constexpr int width = 4;
  static constexpr const char* name = "sse2";
  // Invalid arithmetic (0 x inf, inf - inf) gives the default NaN 0xFFC00000 here.
  static constexpr bool invalid_gives_default_nan = true;

  static value load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, value a) { _mm_storeu_ps(p, a); }
  static value splat(float a) { return _mm_set1_ps(a); }
  static value splat_bits(uint32_t bits) { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(bits))); }
  static float first(value a) { return _mm_cvtss_f32(a); }

  static value add(value a, value b) { return _mm_add_ps(a, b); }
  static value sub(value a, value b) { return _mm_sub_ps(a, b); }
  static value mul(value a, value b) { return _mm_mul_ps(a, b); }
  static value div(value a, value b) { return _mm_div_ps(a, b); }
  static value sqrt(value a) { return _mm_sqrt_ps(a); }
  static value abs(value a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }

  static mask gt(value a, value b) { return _mm_cmpgt_ps(a, b); }
  static mask ge(value a, value b) { return _mm_cmpge_ps(a, b); }
  static mask le(value a, value b) { return _mm_cmple_ps(a, b); }
  static mask eq(value a, value b) { return _mm_cmpeq_ps(a, b); }
  static mask unordered(value a, value b) { return _mm_cmpunord_ps(a, b); }
  static mask either(mask a, mask b) { return _mm_or_ps(a, b); }
  static mask both(mask a, mask b) { return _mm_and_ps(a, b); }
  static mask but_not(mask a, mask b) { return _mm_andnot_ps(b, a); }
  // The lanes where a and b have the same bits.
  static mask same(value a, value b) {
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)));
  }
  static value select(mask m, value a, value b) { return _mm_or_ps(_mm_and_ps(m, b), _mm_andnot_ps(m, a)); }
  // Bit l of the result is lane l of m; lanes(bits) is the mask of the lanes whose bits are set.
  static unsigned int bits(mask m) { return static_cast<unsigned int>(_mm_movemask_ps(m)); }
  static mask lanes(unsigned int bits) {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i set = _mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), bit);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(set, bit));
  }
  // The lanes whose counter steps[l] has reached its limits[l].
  static mask reached(const int* steps, const int* limits) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps));
    const __m128i below = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(limits)), s);
    return _mm_castsi128_ps(_mm_xor_si128(below, _mm_set1_epi32(-1)));
  }
  // The lanes whose counter steps[l] is 0 or a power of two.
  static mask powers_of_two(const int* steps) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps));
    const __m128i below = _mm_and_si128(s, _mm_sub_epi32(s, _mm_set1_epi32(1)));
    return _mm_castsi128_ps(_mm_cmpeq_epi32(below, _mm_setzero_si128()));
  }

  static value sleef_acos(value a) { return Sleef_acosf4_u10sse2(a); }
  static value sleef_atan2(value y, value x) { return Sleef_atan2f4_u10sse2(y, x); }
  static value sleef_pow(value a, value b) { return Sleef_powf4_u10sse2(a, b); }
  static void sleef_sincos(value a, value* s, value* c) {
    const Sleef___m128_2 r = Sleef_cinz_sincosf4_u10sse2(a);
    *s = r.x;
    *c = r.y;
  }
  // a^8 as ((a^2)^2)^2 in double precision, rounded once to float.
  static value eighth_power(value a) {
    __m128d lo = _mm_cvtps_pd(a);
    __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
    for (int k = 0; k < 3; ++k) {
      lo = _mm_mul_pd(lo, lo);
      hi = _mm_mul_pd(hi, hi);
    }
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  }
};

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
