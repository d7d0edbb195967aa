// Implementation detail of the host backend's math: the AVX2 vocabulary, 8
// float lanes in an __m256, for processors with AVX2 and FMA. Include it only
// in files compiled for AVX2 ("#pragma GCC target" before any include) that
// run after the dispatcher has seen both in the processor. Same contract as
// devmath_vocabulary_sse2.hpp; internal linkage.
//
// sleef.h declares its 256-bit functions only when the whole file is
// compiled with -mavx (the pragma does not define __AVX__ in C++), so the
// four we call are declared here with SLEEF's own names and types.
#pragma once

#include <immintrin.h>

#include <cstdint>

extern "C" {

#ifndef Sleef___m256_2_DEFINED
typedef struct {
  __m256 x, y;
} Sleef___m256_2;
#define Sleef___m256_2_DEFINED
#endif

__m256 Sleef_acosf8_u10avx2(__m256);
__m256 Sleef_atan2f8_u10avx2(__m256, __m256);
__m256 Sleef_powf8_u10avx2(__m256, __m256);
Sleef___m256_2 Sleef_finz_sincosf8_u10avx2(__m256);

}  // extern "C"

namespace ruvidez {
namespace devmath {
namespace {

struct vocabulary_avx2 {
  using value = __m256;
  using mask = __m256;
  static constexpr int width = 8;
  static constexpr const char* name = "avx2";
  // Invalid arithmetic (0 x inf, inf - inf) gives the default NaN 0xFFC00000 here.
  static constexpr bool invalid_gives_default_nan = true;

  static value load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, value a) { _mm256_storeu_ps(p, a); }
  static value splat(float a) { return _mm256_set1_ps(a); }
  static value splat_bits(uint32_t bits) { return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(bits))); }
  static float first(value a) { return _mm256_cvtss_f32(a); }

  static value add(value a, value b) { return _mm256_add_ps(a, b); }
  static value sub(value a, value b) { return _mm256_sub_ps(a, b); }
  static value mul(value a, value b) { return _mm256_mul_ps(a, b); }
  static value div(value a, value b) { return _mm256_div_ps(a, b); }
  static value sqrt(value a) { return _mm256_sqrt_ps(a); }
  static value abs(value a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }

  static mask gt(value a, value b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static mask ge(value a, value b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static mask le(value a, value b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static mask eq(value a, value b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
  static mask unordered(value a, value b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
  static mask either(mask a, mask b) { return _mm256_or_ps(a, b); }
  static mask both(mask a, mask b) { return _mm256_and_ps(a, b); }
  static mask but_not(mask a, mask b) { return _mm256_andnot_ps(b, a); }
  static mask same(value a, value b) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)));
  }
  static value select(mask m, value a, value b) { return _mm256_blendv_ps(a, b, m); }
  static unsigned int bits(mask m) { return static_cast<unsigned int>(_mm256_movemask_ps(m)); }
  static mask lanes(unsigned int bits) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), bit);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, bit));
  }
  static mask reached(const int* steps, const int* limits) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps));
    const __m256i below = _mm256_cmpgt_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(limits)), s);
    return _mm256_castsi256_ps(_mm256_xor_si256(below, _mm256_set1_epi32(-1)));
  }
  static mask powers_of_two(const int* steps) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps));
    const __m256i below = _mm256_and_si256(s, _mm256_sub_epi32(s, _mm256_set1_epi32(1)));
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(below, _mm256_setzero_si256()));
  }

  // The lanes of a whose bits are set, in order, take src[0], src[1], ...
  // (reading only as many floats as bits are set); the others keep a's. A
  // masked load of the first floats, then a permute whose lane l takes the
  // float of its rank among the set bits (expand_ranks).
  static value expand(value a, unsigned int bits, const float* src) {
    const int n = __builtin_popcount(bits & 0xFFu);
    const __m256i first_n = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 loaded = _mm256_maskload_ps(src, first_n);
    const __m256i ranks =
        _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(expand_ranks(bits & 0xFFu))),
                                           _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
                         _mm256_set1_epi32(0xF));
    return select(lanes(bits), a, _mm256_permutevar8x32_ps(loaded, ranks));
  }
  // Lane l's rank among the set bits of an 8-bit mask (the number of set
  // bits below it), four bits a lane, for every mask.
  struct rank_table {
    uint32_t of[256];
  };
  static constexpr rank_table make_rank_table() {
    rank_table t{};
    for (unsigned int bits = 0; bits < 256; ++bits) {
      int rank = 0;
      for (int l = 0; l < 8; ++l) {
        t.of[bits] |= static_cast<uint32_t>(rank) << (4 * l);
        rank += static_cast<int>((bits >> l) & 1u);
      }
    }
    return t;
  }
  static uint32_t expand_ranks(unsigned int bits) {
    static constexpr rank_table table = make_rank_table();
    return table.of[bits];
  }
  // p[l] = v for the lanes whose bits are set, one masked store.
  static void fill(int* p, unsigned int bits, int v) {
    _mm256_maskstore_epi32(p, _mm256_castps_si256(lanes(bits)), _mm256_set1_epi32(v));
  }

  static value sleef_acos(value a) { return Sleef_acosf8_u10avx2(a); }
  static value sleef_atan2(value y, value x) { return Sleef_atan2f8_u10avx2(y, x); }
  static value sleef_pow(value a, value b) { return Sleef_powf8_u10avx2(a, b); }
  static void sleef_sincos(value a, value* s, value* c) {
    const Sleef___m256_2 r = Sleef_finz_sincosf8_u10avx2(a);
    *s = r.x;
    *c = r.y;
  }
  static value eighth_power(value a) {
    __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
    __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
    for (int k = 0; k < 3; ++k) {
      lo = _mm256_mul_pd(lo, lo);
      hi = _mm256_mul_pd(hi, hi);
    }
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
  }
};

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
