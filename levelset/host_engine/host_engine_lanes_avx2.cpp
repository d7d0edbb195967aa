// The host engine's SIMD evaluator for AVX2 with FMA: 2 groups of 8 lanes.
//
// Compiled for AVX2 and FMA by the pragma below (the rest of the library stays
// at the baseline instruction set); the engine calls it only when
// devmath::active_host_isa() is avx2, which requires both. Everything here has
// internal linkage except the two entry points, and the file includes no
// header with inline functions that other files also instantiate. The
// intrinsics are explicit single operations: with -ffp-contract=off nothing
// is fused, so each lane rounds exactly as the scalar code does.
#if !defined(RUVIDEZ_BACKEND_CUDA)

#pragma GCC target("avx2,fma")

#include <immintrin.h>

#include "levelset/host_engine/host_engine_lanes.hpp"
#include "math/kelcu_devmath_avx2.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

using V = __m256;
constexpr int W = 8;

inline V vload(const float* p) { return _mm256_loadu_ps(p); }
inline void vstore(float* p, V a) { _mm256_storeu_ps(p, a); }
inline V vset1(float a) { return _mm256_set1_ps(a); }
inline V vadd(V a, V b) { return _mm256_add_ps(a, b); }
inline V vsub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V vmul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V vdiv(V a, V b) { return _mm256_div_ps(a, b); }
inline V vsqrt(V a) { return _mm256_sqrt_ps(a); }
inline V vabs(V a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
inline V vgt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline V vge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline V vor(V a, V b) { return _mm256_or_ps(a, b); }
inline V vblend(V a, V b, V m) { return _mm256_blendv_ps(a, b, m); }
inline unsigned int vmask(V m) { return static_cast<unsigned int>(_mm256_movemask_ps(m)); }
inline V vlanes(unsigned int bits) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), bit);
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, bit));
}
inline V vsteps_done(const int* steps, int niter) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps));
  const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(niter), s);
  return _mm256_castsi256_ps(_mm256_xor_si256(below, _mm256_set1_epi32(-1)));
}
inline V vacos(V a) { return devmath::acos8(a); }
inline V vatan2(V y, V x) { return devmath::atan2_8(y, x); }
inline V vpow(V a, V b) { return devmath::pow8(a, b); }
inline void vsincos(V a, V* s, V* c) { devmath::sincos8(a, s, c); }

#include "levelset/host_engine/host_engine_lanes.inc"

}  // namespace

void lanes_feed_avx2(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                     int count) {
  run_lanes(s, p, x, y, z, out, count, false);
}

void lanes_drain_avx2(lanes_state* s, const lane_params& p) {
  run_lanes(s, p, nullptr, nullptr, nullptr, nullptr, 0, true);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez

#endif
