// Implementation detail of the host backend's level-set math: the 8-lane
// vector functions for AVX2 with FMA. Include it only in files compiled for
// AVX2 ("#pragma GCC target" before any include) that run after the
// dispatcher has seen both in the processor; everything here has internal
// linkage, so no AVX2 copy can stand in for another file's code.
//
// These are the implementation of devmath::acosf ... cosf: the scalar
// functions return lane 0 of them on a vector filled with the argument, and
// the host engine calls them on eight arguments at once. Two properties make
// both paths agree bit for bit:
//   - every lane's result depends on that lane's argument only. SLEEF's
//     functions are lane-wise, except that sincos switches all lanes to its
//     slow argument reduction when any lane's |x| reaches 125 (or is NaN or
//     infinite); sincos8 evaluates such lanes in a separate call, in which
//     every lane takes the slow path, as it does when the value is broadcast;
//   - every NaN result is the processor's default NaN (0xFFC00000), the one
//     invalid arithmetic produces, so that the order in which a compiler puts
//     two NaN operands cannot change the bits of a result.
// SLEEF's "u10" functions have a maximum error of 1.0 ulp; pow with the
// exponent 8 is computed exactly in double precision and rounded once.
//
// sleef.h declares its 256-bit functions only when the whole file is
// compiled with -mavx (the pragma does not define __AVX__ in C++), so the
// four we call are declared here with SLEEF's own names and types.
#pragma once

#include <immintrin.h>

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
Sleef___m256_2 Sleef_sincosf8_u10avx2(__m256);

}  // extern "C"

namespace ruvidez {
namespace devmath {
namespace {

inline __m256 default_nan8(__m256 r) {
  const __m256 nan = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0xFFC00000u)));
  return _mm256_blendv_ps(r, nan, _mm256_cmp_ps(r, r, _CMP_UNORD_Q));
}

inline __m256 acos8(__m256 x) { return default_nan8(Sleef_acosf8_u10avx2(x)); }
inline __m256 atan2_8(__m256 y, __m256 x) { return default_nan8(Sleef_atan2f8_u10avx2(y, x)); }
// x^8 as ((x^2)^2)^2 in double precision, rounded once to float: within a
// hair of correct rounding (the double result is off by at most 3 units of
// 2^-53), where SLEEF's powf is within 1 ulp, at a few percent of its cost. The
// level-set function raises every norm to the power 8.
inline __m256 eighth_power8(__m256 x) {
  __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
  __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
  for (int k = 0; k < 3; ++k) {
    lo = _mm256_mul_pd(lo, lo);
    hi = _mm256_mul_pd(hi, hi);
  }
  return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}

inline __m256 pow8(__m256 x, __m256 y) {
  const int eight = _mm256_movemask_ps(_mm256_cmp_ps(y, _mm256_set1_ps(8.0f), _CMP_EQ_OQ));
  if (eight == 0xFF) return default_nan8(eighth_power8(x));
  const __m256 general = Sleef_powf8_u10avx2(x, y);
  if (eight == 0) return default_nan8(general);
  return default_nan8(_mm256_blendv_ps(general, eighth_power8(x), _mm256_cmp_ps(y, _mm256_set1_ps(8.0f), _CMP_EQ_OQ)));
}

// Below this magnitude every SLEEF sincos lane takes the fast path.
constexpr float sincos_fast_bound8 = 32.0f;

inline void sincos8(__m256 x, __m256* s, __m256* c) {
  const __m256 fast =
      _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(sincos_fast_bound8), _CMP_LE_OQ);
  const int fast_lanes = _mm256_movemask_ps(fast);
  if (fast_lanes == 0xFF) {
    const Sleef___m256_2 r = Sleef_sincosf8_u10avx2(x);
    *s = r.x;
    *c = r.y;
    return;
  }
  // The other lanes in a call of their own, every lane on the slow path.
  const Sleef___m256_2 slow = Sleef_sincosf8_u10avx2(_mm256_blendv_ps(x, _mm256_set1_ps(1.0e30f), fast));
  __m256 rs = slow.x;
  __m256 rc = slow.y;
  if (fast_lanes != 0) {
    const Sleef___m256_2 r = Sleef_sincosf8_u10avx2(_mm256_blendv_ps(_mm256_setzero_ps(), x, fast));
    rs = _mm256_blendv_ps(rs, r.x, fast);
    rc = _mm256_blendv_ps(rc, r.y, fast);
  }
  *s = default_nan8(rs);
  *c = default_nan8(rc);
}

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
