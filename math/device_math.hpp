// Single-precision transcendental functions of the level-set function, and
// the double-precision ones of its double field.
//
// Every caller of the fractal iteration goes through these names, so a change
// of implementation is made in one place for every path.
//
// cuda backend: device code uses the GPU's device math library and host code
// the C math library, except for x^8 on the device (pow8f below).
//
// host backend: one SIMD implementation, SLEEF's 1-ulp ("u10") vector
// functions, serves every path (powf with the exponent 8, the one the
// level-set function uses, is x^8 by squaring in double precision, rounded
// once: more accurate than SLEEF's powf and much cheaper). The scalar
// functions below evaluate the vector function on a vector whose lanes all
// hold the argument and return one lane; the host engine
// (levelset/detail/host_engine) calls the same vector functions on many
// arguments at once. Every lane's result depends on its own argument only,
// so both paths give the same bits. sinf and cosf are the two halves of one
// sincos evaluation.
//
// The instruction set ("vocabulary", math/detail) is chosen once per process
// among those the build holds (configure prints them): on x86-64, AVX2 with
// FMA (8 lanes) when the processor has both, otherwise SSE2 (4 lanes, every
// x86-64); on aarch64, AdvSIMD with FMA; and everywhere the portable one (one
// lane of plain C++, SLEEF's pure-C functions). So one binary runs on every
// processor of its architecture, and a given machine always gives the same
// bits. RUVIDEZ_HOST_ISA=NAME asks for another set the build holds and the
// processor runs (an unknown or unavailable name is ignored). The sets agree
// with each other bit for bit in pairs: SSE2, AdvSIMD without FMA
// ("advsimdnofma") and portable compute without fused multiply-adds, AVX2 and
// AdvSIMD with them, and the two families may differ in the last bit; all of
// them may differ from the C library by a few units in the last place.
//
// The double functions (acos, atan2, sincos) follow the same choice: SLEEF's
// deterministic one-lane double functions of the active set's family, with
// fused multiply-adds ("finz", purecfma) for AVX2, AVX-512 and AdvSIMD,
// without them ("cinz", purec) for the others. SLEEF's deterministic
// contract makes them the bits of its vector forms of the same family
// (Sleef_finz_acosd8_u10avx512f ...), so a vector evaluator of the double
// field can take over from them without changing a value.
#pragma once

#include <cmath>

#include "util/host_device.hpp"

namespace ruvidez {
namespace devmath {

// x^8 by three squarings in single precision, each with its rounding error
// carried along (a fused multiply-add gives the error of a product exactly),
// and the sum rounded once: x^2 = s + es, x^4 = p + lp and x^8 = q + lq, up
// to terms below 2^-42 of the result. It is the correctly rounded x^8 for
// every x whose x^8 lies between 2^-102 and the largest float (0.5 ulp; every
// mantissa checked, and a power-of-two factor in x changes nothing there);
// below 2^-102, where the error terms underflow, it is within 1 ulp.
// Infinities, NaNs and overflow come back as the plain product gives them.
// Nine float operations, where the GPU's powf is about 120 PTX instructions;
// three plain multiplies would be three, but off by up to 5.2 ulp. The GPU
// computes x^8 this way (pow8f); host code that calls it must be compiled
// without multiply-add contraction, as the library's is, for this to hold.
RUVIDEZ_HD inline float pow8f_by_squaring(float x) {
#if RUVIDEZ_DEVICE_CODE
  auto mul = [](float a, float b) { return __fmul_rn(a, b); };
  auto add = [](float a, float b) { return __fadd_rn(a, b); };
  auto fma = [](float a, float b, float c) { return __fmaf_rn(a, b, c); };
#else
  auto mul = [](float a, float b) { return a * b; };
  auto add = [](float a, float b) { return a + b; };
  auto fma = [](float a, float b, float c) { return std::fma(a, b, c); };
#endif
  const float s = mul(x, x);
  const float es = fma(x, x, -s);  // x^2 = s + es exactly
  const float p = mul(s, s);
  const float ep = fma(s, s, -p);           // s^2 = p + ep exactly
  const float lp = fma(add(s, s), es, ep);  // x^4 = p + lp, dropping es^2
  const float q = mul(p, p);
  const float eq = fma(p, p, -q);           // p^2 = q + eq exactly
  const float lq = fma(add(p, p), lp, eq);  // x^8 = q + lq, dropping lp^2
  // An infinite or NaN q has NaN error terms; it is the answer itself.
  return ::fabsf(q) <= 3.40282347e38f ? add(q, lq) : q;
}

// x^8 in double precision by three compensated squarings: x^2 = s + es,
// x^4 = p + lp and x^8 = q + lq, each product's rounding error taken exactly
// by Dekker's splitting (the high half of a is (c - (c - a)) with c =
// (2^27 + 1) a), so that nothing fuses and every vocabulary, scalar or
// vector, computes the same operations; the sum is rounded once. Within a
// hair of correct rounding (terms below 2^-100 of the result dropped)
// wherever the error terms neither underflow nor overflow; infinities, NaNs
// and overflow as the plain product gives them (q alone). Host code must be
// compiled without contraction; device code uses the rounded intrinsics.
template <class Ops>
RUVIDEZ_HD inline void pow8_two_square(double a, double* p, double* e) {
  const double c = Ops::mul(134217729.0, a);
  const double hi = Ops::sub(c, Ops::sub(c, a));
  const double lo = Ops::sub(a, hi);
  *p = Ops::mul(a, a);
  *e = Ops::add(Ops::add(Ops::sub(Ops::mul(hi, hi), *p), Ops::mul(Ops::add(hi, hi), lo)), Ops::mul(lo, lo));
}

struct pow8_rounded_ops {
#if RUVIDEZ_DEVICE_CODE
  RUVIDEZ_HD static double add(double a, double b) { return __dadd_rn(a, b); }
  RUVIDEZ_HD static double sub(double a, double b) { return __dsub_rn(a, b); }
  RUVIDEZ_HD static double mul(double a, double b) { return __dmul_rn(a, b); }
#else
  RUVIDEZ_HD static double add(double a, double b) { return a + b; }
  RUVIDEZ_HD static double sub(double a, double b) { return a - b; }
  RUVIDEZ_HD static double mul(double a, double b) { return a * b; }
#endif
};

RUVIDEZ_HD inline double pow8_by_squaring(double x) {
  using O = pow8_rounded_ops;
  double s, es, p, ep, q, eq;
  pow8_two_square<O>(x, &s, &es);
  pow8_two_square<O>(s, &p, &ep);
  const double lp = O::add(O::mul(O::add(s, s), es), ep);  // x^4 = p + lp, dropping es^2
  pow8_two_square<O>(p, &q, &eq);
  const double lq = O::add(O::mul(O::add(p, p), lp), eq);  // x^8 = q + lq, dropping lp^2
  return ::fabs(q) <= 1.7976931348623157e308 ? O::add(q, lq) : q;
}

// x^8 as the double-precision field takes it, on every backend.
RUVIDEZ_HD inline double pow8(double x) { return pow8_by_squaring(x); }

#if defined(RUVIDEZ_BACKEND_CUDA)

RUVIDEZ_HD inline float acosf(float x) { return ::acosf(x); }
RUVIDEZ_HD inline float atan2f(float y, float x) { return ::atan2f(y, x); }
RUVIDEZ_HD inline float powf(float x, float y) { return ::powf(x, y); }
// x^8 as the level-set function takes it: by squaring on the device
// (pow8f_by_squaring), the C library's powf in host code.
RUVIDEZ_HD inline float pow8f(float x) {
#if RUVIDEZ_DEVICE_CODE
  return pow8f_by_squaring(x);
#else
  return ::powf(x, 8.0f);
#endif
}
RUVIDEZ_HD inline float sinf(float x) { return ::sinf(x); }
RUVIDEZ_HD inline float cosf(float x) { return ::cosf(x); }
RUVIDEZ_HD inline void sincosf(float x, float* s, float* c) {
#if RUVIDEZ_DEVICE_CODE
  ::sincosf(x, s, c);
#else
  *s = ::sinf(x);
  *c = ::cosf(x);
#endif
}

// The double-precision field's functions: the GPU's device math library in
// device code, the C math library in host code.
RUVIDEZ_HD inline double acos(double x) { return ::acos(x); }
RUVIDEZ_HD inline double atan2(double y, double x) { return ::atan2(y, x); }
RUVIDEZ_HD inline void sincos(double x, double* s, double* c) {
#if RUVIDEZ_DEVICE_CODE
  ::sincos(x, s, c);
#else
  *s = ::sin(x);
  *c = ::cos(x);
#endif
}

#else

float acosf(float x);
float atan2f(float y, float x);
float powf(float x, float y);
// x^8 as the level-set function takes it: powf(x, 8) above, by squaring in double.
inline float pow8f(float x) { return powf(x, 8.0f); }
float sinf(float x);
float cosf(float x);
// Both halves of one sincos evaluation: *s = sinf(x), *c = cosf(x).
void sincosf(float x, float* s, float* c);

// The double-precision field's functions: SLEEF's 1-ulp double functions
// of the active instruction set's family (isa_dispatch.cpp), every NaN
// result the default NaN 0xFFF8000000000000.
double acos(double x);
double atan2(double y, double x);
void sincos(double x, double* s, double* c);

enum class host_isa { sse2 = 0, avx2 = 1, advsimd = 2, advsimdnofma = 3, portable = 4, avx512 = 5 };

// Every instruction set in the order the default prefers them.
constexpr host_isa all_host_isas[] = {host_isa::avx512, host_isa::avx2,         host_isa::advsimd,
                                      host_isa::sse2,   host_isa::advsimdnofma, host_isa::portable};

// The instruction set whose vector functions every path uses.
host_isa active_host_isa();

// Name of an instruction set as reports and RUVIDEZ_HOST_ISA spell it:
// "sse2", "avx2", "avx512", "advsimd", "advsimdnofma" or "portable".
const char* host_isa_name(host_isa isa);

// True when this build holds isa and the processor can run it.
bool host_isa_supported(host_isa isa);

// Switches every path to isa; false (and no change) when the processor lacks
// it. For tests and benchmarks that compare the two sets: call it only while
// no computation runs.
bool select_host_isa(host_isa isa);

#endif

}  // namespace devmath
}  // namespace ruvidez
