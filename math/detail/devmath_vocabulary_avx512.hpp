// Implementation detail of the host backend's math: the AVX-512 vocabulary,
// 16 float lanes in an __m512 and masks in the opmask registers, for
// processors with AVX-512F (which brings AVX2 and FMA with it) whose
// operating system saves the opmask and ZMM state. Include it only in files
// compiled for AVX-512F ("#pragma GCC target" before any include) that run
// after the dispatcher has seen all of that. Same contract as
// devmath_vocabulary_sse2.hpp; internal linkage.
//
// It uses AVX-512F alone (the bitwise float operations of AVX-512DQ are
// written as integer ones), as SLEEF's avx512f functions do. SLEEF's
// AVX-512F functions compute with fused multiply-adds, like its AVX2 ones:
// the two give the same bits (the "finz" contract), so this set belongs to
// the AVX2 family. As for AVX2, sleef.h declares them only when the whole
// file is compiled for the set, so the four we call are declared here with
// SLEEF's own names and types.
#pragma once

#include <immintrin.h>

#include <cstdint>

extern "C" {

#ifndef Sleef___m512_2_DEFINED
typedef struct {
  __m512 x, y;
} Sleef___m512_2;
#define Sleef___m512_2_DEFINED
#endif

__m512 Sleef_finz_acosf16_u10avx512f(__m512);
__m512 Sleef_finz_atan2f16_u10avx512f(__m512, __m512);
__m512 Sleef_finz_powf16_u10avx512f(__m512, __m512);
Sleef___m512_2 Sleef_finz_sincosf16_u10avx512f(__m512);

}  // extern "C"

namespace ruvidez {
namespace devmath {
namespace {

struct vocabulary_avx512 {
  using value = __m512;
  using mask = __mmask16;
  static constexpr int width = 16;
  static constexpr const char* name = "avx512";
  // Invalid arithmetic (0 x inf, inf - inf) gives the default NaN 0xFFC00000 here.
  static constexpr bool invalid_gives_default_nan = true;

  static value load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, value a) { _mm512_storeu_ps(p, a); }
  static value splat(float a) { return _mm512_set1_ps(a); }
  static value splat_bits(uint32_t bits) { return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(bits))); }
  static float first(value a) { return _mm512_cvtss_f32(a); }

  static value add(value a, value b) { return _mm512_add_ps(a, b); }
  static value sub(value a, value b) { return _mm512_sub_ps(a, b); }
  static value mul(value a, value b) { return _mm512_mul_ps(a, b); }
  static value div(value a, value b) { return _mm512_div_ps(a, b); }
  static value sqrt(value a) { return _mm512_sqrt_ps(a); }
  static value abs(value a) {
    return _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(a), _mm512_set1_epi32(0x7FFFFFFF)));
  }

  static mask gt(value a, value b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static mask ge(value a, value b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  static mask le(value a, value b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
  static mask eq(value a, value b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  static mask unordered(value a, value b) { return _mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q); }
  static mask either(mask a, mask b) { return static_cast<mask>(a | b); }
  static mask both(mask a, mask b) { return static_cast<mask>(a & b); }
  static mask but_not(mask a, mask b) { return static_cast<mask>(a & ~b); }
  static mask same(value a, value b) { return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(a), _mm512_castps_si512(b)); }
  static value select(mask m, value a, value b) { return _mm512_mask_blend_ps(m, a, b); }
  static unsigned int bits(mask m) { return static_cast<unsigned int>(m); }
  static mask lanes(unsigned int bits) { return static_cast<mask>(bits & 0xFFFFu); }
  static mask reached(const int* steps, const int* limits) {
    return _mm512_cmpge_epi32_mask(_mm512_loadu_si512(steps), _mm512_loadu_si512(limits));
  }
  static mask powers_of_two(const int* steps) {
    const __m512i s = _mm512_loadu_si512(steps);
    return _mm512_testn_epi32_mask(s, _mm512_sub_epi32(s, _mm512_set1_epi32(1)));
  }

  // The lanes of a whose bits are set, in order, take src[0], src[1], ...
  // (reading only as many floats as bits are set); the others keep a's.
  static value expand(value a, unsigned int bits, const float* src) {
    return _mm512_mask_expandloadu_ps(a, lanes(bits), src);
  }
  // p[l] = v for the lanes whose bits are set, one masked store.
  static void fill(int* p, unsigned int bits, int v) { _mm512_mask_storeu_epi32(p, lanes(bits), _mm512_set1_epi32(v)); }
  // Eight places of 8 bytes (pointers) at p: those whose bits (of the low
  // eight) are set take src[0], src[1], ... in order (null where src is
  // null), the others keep theirs; one expanding load of quadwords.
  static void expand_places(void* p, unsigned int bits, const void* src) {
    const __mmask8 k = static_cast<__mmask8>(bits & 0xFFu);
    const __m512i kept = _mm512_loadu_si512(p);
    _mm512_storeu_si512(p, src == nullptr ? _mm512_mask_mov_epi64(kept, k, _mm512_setzero_si512())
                                          : _mm512_mask_expandloadu_epi64(kept, k, src));
  }

  static value sleef_acos(value a) { return Sleef_finz_acosf16_u10avx512f(a); }
  static value sleef_atan2(value y, value x) { return Sleef_finz_atan2f16_u10avx512f(y, x); }
  static value sleef_pow(value a, value b) { return Sleef_finz_powf16_u10avx512f(a, b); }
  static void sleef_sincos(value a, value* s, value* c) {
    const Sleef___m512_2 r = Sleef_finz_sincosf16_u10avx512f(a);
    *s = r.x;
    *c = r.y;
  }
  static value eighth_power(value a) {
    const __m512d wide = _mm512_castps_pd(a);
    __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(a));
    __m512d hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(wide, 1)));
    for (int k = 0; k < 3; ++k) {
      lo = _mm512_mul_pd(lo, lo);
      hi = _mm512_mul_pd(hi, hi);
    }
    const __m256 low_half = _mm512_cvtpd_ps(lo);
    const __m256 high_half = _mm512_cvtpd_ps(hi);
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low_half)), _mm256_castps_pd(high_half), 1));
  }
};

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
