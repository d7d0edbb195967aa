// cucomp<T>: a complex number of two T parts (re then im), T = double or
// float, with arithmetic against complex and real operands, lexicographic
// comparisons, predicates and the elementary functions, usable on host and
// device. The library's two complex types are its instances:
//   cucomp128 = cucomp<double> (kelcu_comp128.hpp), cucomp64 = cucomp<float>
//   (kelcu_comp64.hpp); both are plain pairs of parts, 128 and 64 bits.
//
// Conventions that differ from std::complex:
//   - the argument lies in [0, 2*pi), measured from the positive real axis, so
//     log has its branch cut along the positive real axis, log's imaginary
//     part is in [0, 2*pi), and non-integer powers follow that branch
//     (pow(-i, 0.5) = exp(i*3*pi/4));
//   - products and quotients use the textbook formulas without scaling or
//     special cases for infinities (a zero divisor gives IEEE infinities or
//     NaNs; magnitudes beyond about 1e154 (double) overflow);
//   - pow with a zero base is 0 for every exponent, 0^0 included;
//   - < and > compare the real parts first and the imaginary parts only on a
//     tie: a total order on numbers without NaN parts, not one by magnitude;
//   - the non-constant operator[] takes its index by non-constant reference,
//     so a literal index always selects the constant form (read only).
// The float type computes in single precision, except where its math traits
// below say otherwise (its argument is the double argf rounded to float, and
// log's imaginary part the double arg of the widened parts, rounded).
// Nothing here reports an error or allocates.
#pragma once

#include <cfloat>
#include <cmath>

#include "math/kelcumath.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace cmp {

// The real functions each precision's complex functions are built from.
template <class T>
struct cucomp_math;

template <>
struct cucomp_math<double> {
  RUVIDEZ_HD static double sqrt(double x) { return ::sqrt(x); }
  RUVIDEZ_HD static double exp(double x) { return ::exp(x); }
  RUVIDEZ_HD static double cos(double x) { return ::cos(x); }
  RUVIDEZ_HD static double sin(double x) { return ::sin(x); }
  RUVIDEZ_HD static double log(double x) { return ::log(x); }
  RUVIDEZ_HD static bool beyond_finite(double x) { return dabs(x) > DBL_MAX; }
  // The angle of (re, im) in [0, 2*pi): ruvidez::arg with the imaginary part first.
  RUVIDEZ_HD static double angle(double re, double im) { return ruvidez::arg(im, re); }
  RUVIDEZ_HD static double log_angle(double re, double im) { return ruvidez::arg(im, re); }
};

template <>
struct cucomp_math<float> {
  RUVIDEZ_HD static float sqrt(float x) { return ::sqrtf(x); }
  RUVIDEZ_HD static float exp(float x) { return ::expf(x); }
  RUVIDEZ_HD static float cos(float x) { return ::cosf(x); }
  RUVIDEZ_HD static float sin(float x) { return ::sinf(x); }
  RUVIDEZ_HD static float log(float x) { return ::logf(x); }
  RUVIDEZ_HD static bool beyond_finite(float x) { return ruvidez::fabs(x) > FLT_MAX; }
  // ruvidez::argf with the imaginary part first, rounded to float.
  RUVIDEZ_HD static float angle(float re, float im) { return static_cast<float>(ruvidez::argf(im, re)); }
  // The double angle of the widened parts, rounded to float.
  RUVIDEZ_HD static float log_angle(float re, float im) {
    return static_cast<float>(ruvidez::arg(static_cast<double>(im), static_cast<double>(re)));
  }
};

template <class T>
struct cucomp {
  using math = cucomp_math<T>;
  T re;
  T im;

  RUVIDEZ_HD cucomp() : re(T(0)), im(T(0)) {}
  RUVIDEZ_HD cucomp(const T& x) : re(x), im(T(0)) {}
  RUVIDEZ_HD cucomp(const T& a, const T& b) : re(a), im(b) {}

  RUVIDEZ_HD cucomp& operator=(const T& x) {
    re = x;
    im = T(0);
    return *this;
  }

  // 0 selects re, every other index im.
  RUVIDEZ_HD T& operator[](int& k) { return k == 0 ? re : im; }
  RUVIDEZ_HD const T& operator[](const int& k) const { return k == 0 ? re : im; }

  RUVIDEZ_HD cucomp operator+(const cucomp& w) const { return cucomp(re + w.re, im + w.im); }
  RUVIDEZ_HD cucomp operator-(const cucomp& w) const { return cucomp(re - w.re, im - w.im); }
  RUVIDEZ_HD cucomp operator*(const cucomp& w) const { return cucomp(re * w.re - im * w.im, im * w.re + w.im * re); }
  RUVIDEZ_HD cucomp operator/(const cucomp& w) const {
    const T d = w.re * w.re + w.im * w.im;
    return cucomp((w.re * re + w.im * im) / d, (im * w.re - w.im * re) / d);
  }

  // IEEE equality of both parts: a NaN part makes == false and != true.
  RUVIDEZ_HD bool operator==(const cucomp& w) const { return re == w.re && im == w.im; }
  RUVIDEZ_HD bool operator!=(const cucomp& w) const { return !(*this == w); }
  RUVIDEZ_HD bool operator>(const cucomp& w) const { return re > w.re || (re == w.re && im > w.im); }
  RUVIDEZ_HD bool operator<(const cucomp& w) const { return re < w.re || (re == w.re && im < w.im); }
  RUVIDEZ_HD bool operator>=(const cucomp& w) const { return *this == w || *this > w; }
  RUVIDEZ_HD bool operator<=(const cucomp& w) const { return *this == w || *this < w; }

  RUVIDEZ_HD bool isnan() const { return re != re || im != im; }
  RUVIDEZ_HD bool isinf() const { return math::beyond_finite(re) || math::beyond_finite(im); }
  RUVIDEZ_HD bool isreal() const { return im == T(0); }
  RUVIDEZ_HD bool isimag() const { return re == T(0); }
  RUVIDEZ_HD bool iszero() const { return re == T(0) && im == T(0); }

  // The angle in [0, 2*pi).
  RUVIDEZ_HD T arg() const { return math::angle(re, im); }
  // sqrt(re*re + im*im), unscaled.
  RUVIDEZ_HD T mag() const { return math::sqrt(re * re + im * im); }
  RUVIDEZ_HD T abs() const { return mag(); }
  RUVIDEZ_HD cucomp conj() const { return cucomp(re, -im); }

  RUVIDEZ_HD cucomp& operator+=(const cucomp& w) {
    re += w.re;
    im += w.im;
    return *this;
  }
  RUVIDEZ_HD cucomp& operator-=(const cucomp& w) {
    re -= w.re;
    im -= w.im;
    return *this;
  }
  // Formed from the values both operands had before the call, so z *= z squares z.
  RUVIDEZ_HD cucomp& operator*=(const cucomp& w) {
    const cucomp p = *this * w;
    *this = p;
    return *this;
  }
  RUVIDEZ_HD cucomp& operator/=(const cucomp& w) {
    const cucomp q = *this / w;
    *this = q;
    return *this;
  }
  // A real operand: + and - change the real part only, * and / both parts.
  RUVIDEZ_HD cucomp& operator+=(const T& x) {
    re += x;
    return *this;
  }
  RUVIDEZ_HD cucomp& operator-=(const T& x) {
    re -= x;
    return *this;
  }
  RUVIDEZ_HD cucomp& operator*=(const T& x) {
    const T s = x;  // x may be one of the parts
    re *= s;
    im *= s;
    return *this;
  }
  RUVIDEZ_HD cucomp& operator/=(const T& x) {
    const T s = x;
    re /= s;
    im /= s;
    return *this;
  }

  // Mixed operands. Defined here (found by argument-dependent lookup, not
  // templates of their own), so a real operand converts as for a plain
  // function: z + 1 adds the int 1 as a T.
  RUVIDEZ_HD friend cucomp operator+(const cucomp& z, const T& x) { return cucomp(z.re + x, z.im); }
  RUVIDEZ_HD friend cucomp operator-(const cucomp& z, const T& x) { return cucomp(z.re - x, z.im); }
  RUVIDEZ_HD friend cucomp operator*(const cucomp& z, const T& x) { return cucomp(z.re * x, z.im * x); }
  RUVIDEZ_HD friend cucomp operator/(const cucomp& z, const T& x) { return cucomp(z.re / x, z.im / x); }
  RUVIDEZ_HD friend cucomp operator+(const T& x, const cucomp& z) { return cucomp(x + z.re, z.im); }
  RUVIDEZ_HD friend cucomp operator-(const T& x, const cucomp& z) { return cucomp(x - z.re, -z.im); }
  RUVIDEZ_HD friend cucomp operator*(const T& x, const cucomp& z) { return cucomp(x * z.re, x * z.im); }
  RUVIDEZ_HD friend cucomp operator/(const T& x, const cucomp& z) {
    const T d = z.re * z.re + z.im * z.im;
    return cucomp((z.re * x) / d, ((-x) * z.im) / d);
  }
  RUVIDEZ_HD friend cucomp operator-(const cucomp& z) { return cucomp(-z.re, -z.im); }
};

template <class T>
RUVIDEZ_HD inline T arg(const cucomp<T>& z) {
  return z.arg();
}
template <class T>
RUVIDEZ_HD inline T abs(const cucomp<T>& z) {
  return z.mag();
}
template <class T>
RUVIDEZ_HD inline T real(const cucomp<T>& z) {
  return z.re;
}
template <class T>
RUVIDEZ_HD inline T imag(const cucomp<T>& z) {
  return z.im;
}
template <class T>
RUVIDEZ_HD inline cucomp<T> conj(const cucomp<T>& z) {
  return z.conj();
}

template <class T>
RUVIDEZ_HD inline cucomp<T> exp(const cucomp<T>& z) {
  const T e = cucomp_math<T>::exp(z.re);
  return cucomp<T>(e * cucomp_math<T>::cos(z.im), e * cucomp_math<T>::sin(z.im));
}

// (log |z|, arg z): imaginary part in [0, 2*pi); log(0) = (-infinity, 0).
template <class T>
RUVIDEZ_HD inline cucomp<T> log(const cucomp<T>& z) {
  return cucomp<T>(cucomp_math<T>::log(z.mag()), cucomp_math<T>::log_angle(z.re, z.im));
}

// Built from exp and the complex operators (every division complex).
template <class T>
RUVIDEZ_HD inline cucomp<T> sin(const cucomp<T>& z) {
  const cucomp<T> i(T(0), T(1));
  return (exp(i * z) - exp((-i) * z)) / cucomp<T>(T(0), T(2));
}
template <class T>
RUVIDEZ_HD inline cucomp<T> cos(const cucomp<T>& z) {
  const cucomp<T> i(T(0), T(1));
  return (exp(i * z) + exp((-i) * z)) / cucomp<T>(T(2), T(0));
}
template <class T>
RUVIDEZ_HD inline cucomp<T> tan(const cucomp<T>& z) {
  return sin(z) / cos(z);
}
template <class T>
RUVIDEZ_HD inline cucomp<T> sinh(const cucomp<T>& z) {
  return (exp(z) - exp(-z)) / cucomp<T>(T(2), T(0));
}
template <class T>
RUVIDEZ_HD inline cucomp<T> cosh(const cucomp<T>& z) {
  return (exp(z) + exp(-z)) / cucomp<T>(T(2), T(0));
}
template <class T>
RUVIDEZ_HD inline cucomp<T> tanh(const cucomp<T>& z) {
  return sinh(z) / cosh(z);
}

// exp(log(z) * w) on the [0, 2*pi) branch; (0, 0) for a zero (or NaN) base.
template <class T>
RUVIDEZ_HD inline cucomp<T> pow(const cucomp<T>& z, const cucomp<T>& w) {
  if (z.mag() > T(0)) return exp(log(z) * w);
  return cucomp<T>(T(0), T(0));
}

// z / |z|; (0, 0) for zero.
template <class T>
RUVIDEZ_HD inline cucomp<T> csgn(const cucomp<T>& z) {
  const T m = z.mag();
  if (m > T(0)) return z / m;
  return cucomp<T>(T(0), T(0));
}

}  // namespace cmp
}  // namespace ruvidez
