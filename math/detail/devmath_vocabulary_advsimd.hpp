// Implementation detail of the host backend's math: the AdvSIMD vocabularies,
// 4 float lanes in a float32x4_t. AdvSIMD is part of every aarch64 processor.
//
// Two vocabularies share the single operations and differ in SLEEF's
// functions. vocabulary_advsimd calls SLEEF's AdvSIMD build, which uses
// fused multiply-adds and gives the bits of SLEEF's AVX2 functions;
// vocabulary_advsimdnofma calls the AdvSIMD build without them, which gives
// the bits of SLEEF's SSE2 functions. Everything here has internal linkage.
#pragma once

#include <arm_neon.h>
#include <sleef.h>

#include <cstdint>

namespace ruvidez {
namespace devmath {
namespace {

struct advsimd_operations {
  using value = float32x4_t;
  using mask = uint32x4_t;
  static constexpr int width = 4;
  // Invalid arithmetic (0 x inf, inf - inf) gives 0x7FC00000 here, not the
  // default NaN of the functions.
  static constexpr bool invalid_gives_default_nan = false;

  static value load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, value a) { vst1q_f32(p, a); }
  static value splat(float a) { return vdupq_n_f32(a); }
  static value splat_bits(uint32_t bits) { return vreinterpretq_f32_u32(vdupq_n_u32(bits)); }
  static float first(value a) { return vgetq_lane_f32(a, 0); }

  static value add(value a, value b) { return vaddq_f32(a, b); }
  static value sub(value a, value b) { return vsubq_f32(a, b); }
  static value mul(value a, value b) { return vmulq_f32(a, b); }
  static value div(value a, value b) { return vdivq_f32(a, b); }
  static value sqrt(value a) { return vsqrtq_f32(a); }
  static value abs(value a) { return vabsq_f32(a); }  // clears the sign bit only, as andnot(-0.0f) does

  static mask gt(value a, value b) { return vcgtq_f32(a, b); }
  static mask ge(value a, value b) { return vcgeq_f32(a, b); }
  static mask le(value a, value b) { return vcleq_f32(a, b); }
  static mask eq(value a, value b) { return vceqq_f32(a, b); }
  static mask unordered(value a, value b) { return vmvnq_u32(vandq_u32(vceqq_f32(a, a), vceqq_f32(b, b))); }
  static mask either(mask a, mask b) { return vorrq_u32(a, b); }
  static mask both(mask a, mask b) { return vandq_u32(a, b); }
  static mask but_not(mask a, mask b) { return vbicq_u32(a, b); }
  // The lanes where a and b have the same bits.
  static mask same(value a, value b) { return vceqq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)); }
  static value select(mask m, value a, value b) { return vbslq_f32(m, b, a); }
  // Bit l of the result is lane l of m; lanes(bits) is the mask of the lanes whose bits are set.
  static unsigned int bits(mask m) {
    const uint32x4_t bit = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(m, bit));
  }
  static mask lanes(unsigned int bits) {
    const uint32x4_t bit = {1, 2, 4, 8};
    return vtstq_u32(vdupq_n_u32(bits), bit);
  }
  // The lanes whose counter steps[l] has reached its limits[l].
  static mask reached(const int* steps, const int* limits) { return vcgeq_s32(vld1q_s32(steps), vld1q_s32(limits)); }
  // The lanes whose counter steps[l] is 0 or a power of two.
  static mask powers_of_two(const int* steps) {
    const int32x4_t s = vld1q_s32(steps);
    return vceqq_s32(vandq_s32(s, vsubq_s32(s, vdupq_n_s32(1))), vdupq_n_s32(0));
  }

  // a^8 as ((a^2)^2)^2 in double precision, rounded once to float.
  static value eighth_power(value a) {
    float64x2_t lo = vcvt_f64_f32(vget_low_f32(a));
    float64x2_t hi = vcvt_high_f64_f32(a);
    for (int k = 0; k < 3; ++k) {
      lo = vmulq_f64(lo, lo);
      hi = vmulq_f64(hi, hi);
    }
    return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi);
  }
};

struct vocabulary_advsimd : advsimd_operations {
  static constexpr const char* name = "advsimd";
  static value sleef_acos(value a) { return Sleef_acosf4_u10advsimd(a); }
  static value sleef_atan2(value y, value x) { return Sleef_atan2f4_u10advsimd(y, x); }
  static value sleef_pow(value a, value b) { return Sleef_powf4_u10advsimd(a, b); }
  static void sleef_sincos(value a, value* s, value* c) {
    const Sleef_float32x4_t_2 r = Sleef_finz_sincosf4_u10advsimd(a);
    *s = r.x;
    *c = r.y;
  }
};

struct vocabulary_advsimdnofma : advsimd_operations {
  static constexpr const char* name = "advsimdnofma";
  static value sleef_acos(value a) { return Sleef_acosf4_u10advsimdnofma(a); }
  static value sleef_atan2(value y, value x) { return Sleef_atan2f4_u10advsimdnofma(y, x); }
  static value sleef_pow(value a, value b) { return Sleef_powf4_u10advsimdnofma(a, b); }
  static void sleef_sincos(value a, value* s, value* c) {
    const Sleef_float32x4_t_2 r = Sleef_cinz_sincosf4_u10advsimdnofma(a);
    *s = r.x;
    *c = r.y;
  }
};

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
