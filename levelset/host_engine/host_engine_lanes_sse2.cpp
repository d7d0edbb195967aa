// The host engine's SIMD evaluator for SSE2: 4 groups of 4 lanes. SSE2 is
// part of every x86-64 processor; this is the evaluator of machines without
// AVX2 and FMA. See host_engine_lanes_avx2.cpp for the rules both follow.
#if !defined(RUVIDEZ_BACKEND_CUDA)

#include <emmintrin.h>

#include "levelset/host_engine/host_engine_lanes.hpp"
#include "math/kelcu_devmath_sse2.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

using V = __m128;
constexpr int W = 4;

inline V vload(const float* p) { return _mm_loadu_ps(p); }
inline void vstore(float* p, V a) { _mm_storeu_ps(p, a); }
inline V vset1(float a) { return _mm_set1_ps(a); }
inline V vadd(V a, V b) { return _mm_add_ps(a, b); }
inline V vsub(V a, V b) { return _mm_sub_ps(a, b); }
inline V vmul(V a, V b) { return _mm_mul_ps(a, b); }
inline V vdiv(V a, V b) { return _mm_div_ps(a, b); }
inline V vsqrt(V a) { return _mm_sqrt_ps(a); }
// -0.0f has only the sign bit set, so the and-not clears the sign and leaves every other bit
// alone.
inline V vabs(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
// An ordered comparison, as is vge: a lane holding NaN yields false.
inline V vgt(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline V vge(V a, V b) { return _mm_cmpge_ps(a, b); }
inline V vor(V a, V b) { return _mm_or_ps(a, b); }
// Takes b where m is set and a elsewhere. The selection is bitwise, so each lane of m must be all
// ones or all zeros; a mask with only the sign bit set would mix the two values.
inline V vblend(V a, V b, V m) { return _mm_or_ps(_mm_and_ps(m, b), _mm_andnot_ps(m, a)); }
inline unsigned int vmask(V m) { return static_cast<unsigned int>(_mm_movemask_ps(m)); }
// Expands the low four bits into a lane mask, ignoring higher ones: bits = 5 fills lanes 0 and 2
// with ones and clears 1 and 3.
inline V vlanes(unsigned int bits) {
  const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
  const __m128i set = _mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), bit);
  return _mm_castsi128_ps(_mm_cmpeq_epi32(set, bit));
}
// Tests steps >= niter as the inverse of niter > steps: with niter 10, a lane at 9 steps gives
// zeros and one at 10 gives all ones.
inline V vsteps_done(const int* steps, int niter) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps));
  const __m128i below = _mm_cmpgt_epi32(_mm_set1_epi32(niter), s);
  return _mm_castsi128_ps(_mm_xor_si128(below, _mm_set1_epi32(-1)));
}
inline V vacos(V a) { return devmath::acos4(a); }
inline V vatan2(V y, V x) { return devmath::atan2_4(y, x); }
inline V vpow(V a, V b) { return devmath::pow4(a, b); }
inline void vsincos(V a, V* s, V* c) { devmath::sincos4(a, s, c); }

#include "levelset/host_engine/host_engine_lanes.inc"

}  // namespace

void lanes_feed_sse2(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                     int count) {
  run_lanes(s, p, x, y, z, out, count, false);
}

// No new points come in, hence the null arrays and count 0. Values go through the pointers kept in
// s, so the out arrays of earlier feeds must still exist here.
void lanes_drain_sse2(lanes_state* s, const lane_params& p) {
  run_lanes(s, p, nullptr, nullptr, nullptr, nullptr, 0, true);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez

#endif
