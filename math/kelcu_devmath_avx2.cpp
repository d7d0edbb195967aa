// Scalar level-set math on the AVX2 vector functions (host backend only).
//
// Each function evaluates the 8-lane function of kelcu_devmath_avx2.hpp on a
// vector whose lanes all hold the argument and returns lane 0, so a scalar
// call gives exactly the bits the host engine gets for the same argument in
// any lane. This file is compiled for AVX2 and FMA: nothing in it may run
// before the dispatcher in kelcu_devmath_host.cpp has checked the processor,
// and it includes no header with inline functions that other files also
// instantiate (their AVX2 copies could be the ones the linker keeps).
#if !defined(RUVIDEZ_BACKEND_CUDA)

#pragma GCC target("avx2,fma")

#include <immintrin.h>

#include "math/kelcu_devmath_avx2.hpp"
#include "math/kelcu_devmath_isa.hpp"

namespace ruvidez {
namespace devmath {
namespace {

float acosf_avx2(float x) { return _mm256_cvtss_f32(acos8(_mm256_set1_ps(x))); }

float atan2f_avx2(float y, float x) { return _mm256_cvtss_f32(atan2_8(_mm256_set1_ps(y), _mm256_set1_ps(x))); }

float powf_avx2(float x, float y) { return _mm256_cvtss_f32(pow8(_mm256_set1_ps(x), _mm256_set1_ps(y))); }

float sinf_avx2(float x) {
  __m256 s;
  __m256 c;
  sincos8(_mm256_set1_ps(x), &s, &c);
  return _mm256_cvtss_f32(s);
}

float cosf_avx2(float x) {
  __m256 s;
  __m256 c;
  sincos8(_mm256_set1_ps(x), &s, &c);
  return _mm256_cvtss_f32(c);
}

}  // namespace

const scalar_functions scalar_functions_avx2 = {acosf_avx2, atan2f_avx2, powf_avx2, sinf_avx2, cosf_avx2};

}  // namespace devmath
}  // namespace ruvidez

#endif
