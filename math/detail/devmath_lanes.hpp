// Implementation detail of the host backend's math: the level-set function's
// single-precision math on the vector lanes of one instruction set, written
// once over its vocabulary (devmath_vocabulary_<isa>.hpp).
//
// devmath_lanes<S> is the vocabulary S plus acos, atan2, pow, pow8 and
// sincos. They are the implementation of devmath::acosf ... sincosf: the
// scalar functions return lane 0 of them on a vector filled with the
// argument (scalar_functions_for below), and the host engine calls them on a
// whole vector of arguments. Two properties make both paths agree bit for bit:
//   - every lane's result depends on that lane's argument only. SLEEF's
//     functions are lane-wise, except that its usual sincos switches all
//     lanes to the slow argument reduction when any lane's |x| reaches 125
//     (or is NaN or infinite); every vocabulary therefore calls SLEEF's
//     deterministic sincos ("cinz_" / "finz_"), which takes the reduction
//     lane by lane and gives, lane by lane, what the usual one gives for a
//     vector filled with that lane's argument;
//   - every NaN result is the processor's default NaN (0xFFC00000), the one
//     invalid arithmetic produces, so that the order in which a compiler puts
//     two NaN operands cannot change the bits of a result.
// SLEEF's "u10" functions have a maximum error of 1.0 ulp. x^8 (powf with the
// exponent 8, the one the level-set function uses) is ((x^2)^2)^2 in double
// precision rounded once to float: within a hair of correct rounding (the
// double result is off by at most 3 units of 2^-53) at a few percent of the
// cost of SLEEF's powf.
//
// Include it after the vocabulary, in files compiled for that instruction
// set; like the vocabularies it has internal linkage.
#pragma once

#include <cstdint>

#include "math/detail/devmath_scalar.hpp"

namespace ruvidez {
namespace devmath {
namespace {

template <class S>
struct devmath_lanes : S {
  using value = typename S::value;
  using mask = typename S::mask;

  static value default_nan(value r) { return S::select(S::unordered(r, r), r, S::splat_bits(0xFFC00000u)); }

  static value acos(value x) { return default_nan(S::sleef_acos(x)); }
  static value atan2(value y, value x) { return default_nan(S::sleef_atan2(y, x)); }
  static value pow8(value x) { return default_nan(S::eighth_power(x)); }

  static value pow(value x, value y) {
    const mask is_eight = S::eq(y, S::splat(8.0f));
    const unsigned int eight = S::bits(is_eight);
    constexpr unsigned int all = (1u << S::width) - 1u;
    if (eight == all) return pow8(x);
    const value general = S::sleef_pow(x, y);
    if (eight == 0) return default_nan(general);
    return default_nan(S::select(is_eight, general, S::eighth_power(x)));
  }

  static void sincos(value x, value* s, value* c) {
    value rs, rc;
    S::sleef_sincos(x, &rs, &rc);
    *s = default_nan(rs);
    *c = default_nan(rc);
  }

  static value quiet_nan() { return S::splat(__builtin_nanf("")); }
};

// The scalar functions of devmath on the vocabulary S: lane 0 of the vector
// function on a vector whose lanes all hold the argument, so that a scalar
// call gives exactly the bits of any lane of the same argument.
template <class S>
struct devmath_lane0 {
  using L = devmath_lanes<S>;
  static float acosf(float x) { return S::first(L::acos(S::splat(x))); }
  static float atan2f(float y, float x) { return S::first(L::atan2(S::splat(y), S::splat(x))); }
  static float powf(float x, float y) { return S::first(L::pow(S::splat(x), S::splat(y))); }
  static void sincosf(float x, float* s, float* c) {
    typename S::value vs, vc;
    L::sincos(S::splat(x), &vs, &vc);
    *s = S::first(vs);
    *c = S::first(vc);
  }
  static float sinf(float x) {
    float s, c;
    sincosf(x, &s, &c);
    return s;
  }
  static float cosf(float x) {
    float s, c;
    sincosf(x, &s, &c);
    return c;
  }
  static constexpr scalar_functions table() { return {S::name, acosf, atan2f, powf, sinf, cosf, sincosf}; }
};

}  // namespace
}  // namespace devmath
}  // namespace ruvidez
