// Scalar level-set math on the SSE2 vector functions (host backend only).
//
// Each function evaluates the 4-lane function of kelcu_devmath_sse2.hpp on a
// vector whose lanes all hold the argument and returns lane 0, so a scalar
// call gives exactly the bits the host engine gets for the same argument in
// any lane. SSE2 is part of every x86-64 processor, so this set runs everywhere.
#if !defined(RUVIDEZ_BACKEND_CUDA)

#include "math/kelcu_devmath_sse2.hpp"
#include "math/kelcu_devmath_isa.hpp"

namespace ruvidez {
namespace devmath {
namespace {

float acosf_sse2(float x) { return _mm_cvtss_f32(acos4(_mm_set1_ps(x))); }

float atan2f_sse2(float y, float x) { return _mm_cvtss_f32(atan2_4(_mm_set1_ps(y), _mm_set1_ps(x))); }

float powf_sse2(float x, float y) { return _mm_cvtss_f32(pow4(_mm_set1_ps(x), _mm_set1_ps(y))); }

float sinf_sse2(float x) {
  __m128 s;
  __m128 c;
  sincos4(_mm_set1_ps(x), &s, &c);
  return _mm_cvtss_f32(s);
}

float cosf_sse2(float x) {
  __m128 s;
  __m128 c;
  sincos4(_mm_set1_ps(x), &s, &c);
  return _mm_cvtss_f32(c);
}

}  // namespace

const scalar_functions scalar_functions_sse2 = {acosf_sse2, atan2f_sse2, powf_sse2, sinf_sse2, cosf_sse2};

}  // namespace devmath
}  // namespace ruvidez

#endif
