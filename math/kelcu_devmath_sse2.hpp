// Implementation detail of the host backend's level-set math: the 4-lane
// vector functions for SSE2, the baseline of every x86-64 processor. Same
// rules and properties as kelcu_devmath_avx2.hpp (lane-wise results, the
// default NaN for every NaN result, x^8 exactly in double precision);
// internal linkage.
#pragma once

#include <emmintrin.h>
#include <sleef.h>

namespace ruvidez {
namespace devmath {
namespace {

inline __m128 default_nan4(__m128 r) {
  const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0xFFC00000u)));
  const __m128 unordered = _mm_cmpunord_ps(r, r);
  return _mm_or_ps(_mm_and_ps(unordered, nan), _mm_andnot_ps(unordered, r));
}

inline __m128 select4(__m128 a, __m128 b, __m128 m) { return _mm_or_ps(_mm_and_ps(m, b), _mm_andnot_ps(m, a)); }

inline __m128 acos4(__m128 x) { return default_nan4(Sleef_acosf4_u10sse2(x)); }
inline __m128 atan2_4(__m128 y, __m128 x) { return default_nan4(Sleef_atan2f4_u10sse2(y, x)); }
// x^8 as ((x^2)^2)^2 in double precision, rounded once (kelcu_devmath_avx2.hpp).
inline __m128 eighth_power4(__m128 x) {
  __m128d lo = _mm_cvtps_pd(x);
  __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
  for (int k = 0; k < 3; ++k) {
    lo = _mm_mul_pd(lo, lo);
    hi = _mm_mul_pd(hi, hi);
  }
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

inline __m128 pow4(__m128 x, __m128 y) {
  const __m128 is_eight = _mm_cmpeq_ps(y, _mm_set1_ps(8.0f));
  const int eight = _mm_movemask_ps(is_eight);
  if (eight == 0xF) return default_nan4(eighth_power4(x));
  const __m128 general = Sleef_powf4_u10sse2(x, y);
  if (eight == 0) return default_nan4(general);
  return default_nan4(select4(general, eighth_power4(x), is_eight));
}

constexpr float sincos_fast_bound4 = 32.0f;

inline void sincos4(__m128 x, __m128* s, __m128* c) {
  const __m128 fast = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(sincos_fast_bound4));
  const int fast_lanes = _mm_movemask_ps(fast);
  if (fast_lanes == 0xF) {
    const Sleef___m128_2 r = Sleef_sincosf4_u10sse2(x);
    *s = r.x;
    *c = r.y;
    return;
  }
  const Sleef___m128_2 slow = Sleef_sincosf4_u10sse2(select4(x, _mm_set1_ps(1.0e30f), fast));
  __m128 rs = slow.x;
  __m128 rc = slow.y;
  if (fast_lanes != 0) {
    const Sleef___m128_2 r = Sleef_sincosf4_u10sse2(select4(_mm_setzero_ps(), x, fast));
    rs = select4(rs, r.x, fast);
    rc = select4(rc, r.y, fast);
  }
  *s = default_nan4(rs);
  *c = default_nan4(rc);
}

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
