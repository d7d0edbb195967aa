// cucomp128: a double-precision complex number (two 64-bit floats, re then im)
// with arithmetic against complex and real operands, lexicographic comparisons,
// predicates and the elementary functions, usable on host and device.
//
// Conventions that differ from std::complex:
//   - the argument lies in [0, 2*pi), measured from the positive real axis, so
//     log has its branch cut along the positive real axis, log's imaginary
//     part is in [0, 2*pi), and non-integer powers follow that branch
//     (pow(-i, 0.5) = exp(i*3*pi/4));
//   - products and quotients use the textbook formulas without scaling or
//     special cases for infinities (a zero divisor gives IEEE infinities or
//     NaNs; magnitudes beyond about 1e154 overflow);
//   - pow with a zero base is 0 for every exponent, 0^0 included;
//   - < and > compare the real parts first and the imaginary parts only on a
//     tie: a total order on numbers without NaN parts, not one by magnitude;
//   - the non-constant operator[] takes its index by non-constant reference,
//     so a literal index always selects the constant form (read only).
// Nothing here reports an error or allocates.
#pragma once

#include <cfloat>
#include <cmath>

#include "math/kelcumath.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace cmp {

struct cucomp128 {
  double re;
  double im;

  RUVIDEZ_HD cucomp128() : re(0.0), im(0.0) {}
  RUVIDEZ_HD cucomp128(const double& x) : re(x), im(0.0) {}
  RUVIDEZ_HD cucomp128(const double& a, const double& b) : re(a), im(b) {}

  RUVIDEZ_HD cucomp128& operator=(const double& x) {
    re = x;
    im = 0.0;
    return *this;
  }

  // 0 selects re, every other index im.
  RUVIDEZ_HD double& operator[](int& k) { return k == 0 ? re : im; }
  RUVIDEZ_HD const double& operator[](const int& k) const { return k == 0 ? re : im; }

  RUVIDEZ_HD cucomp128 operator+(const cucomp128& w) const { return cucomp128(re + w.re, im + w.im); }
  RUVIDEZ_HD cucomp128 operator-(const cucomp128& w) const { return cucomp128(re - w.re, im - w.im); }
  RUVIDEZ_HD cucomp128 operator*(const cucomp128& w) const {
    return cucomp128(re * w.re - im * w.im, im * w.re + w.im * re);
  }
  RUVIDEZ_HD cucomp128 operator/(const cucomp128& w) const {
    const double d = w.re * w.re + w.im * w.im;
    return cucomp128((w.re * re + w.im * im) / d, (im * w.re - w.im * re) / d);
  }

  // IEEE equality of both parts: a NaN part makes == false and != true.
  RUVIDEZ_HD bool operator==(const cucomp128& w) const { return re == w.re && im == w.im; }
  RUVIDEZ_HD bool operator!=(const cucomp128& w) const { return !(*this == w); }
  RUVIDEZ_HD bool operator>(const cucomp128& w) const { return re > w.re || (re == w.re && im > w.im); }
  RUVIDEZ_HD bool operator<(const cucomp128& w) const { return re < w.re || (re == w.re && im < w.im); }
  RUVIDEZ_HD bool operator>=(const cucomp128& w) const { return *this == w || *this > w; }
  RUVIDEZ_HD bool operator<=(const cucomp128& w) const { return *this == w || *this < w; }

  RUVIDEZ_HD bool isnan() const { return re != re || im != im; }
  RUVIDEZ_HD bool isinf() const { return dabs(re) > DBL_MAX || dabs(im) > DBL_MAX; }
  RUVIDEZ_HD bool isreal() const { return im == 0.0; }
  RUVIDEZ_HD bool isimag() const { return re == 0.0; }
  RUVIDEZ_HD bool iszero() const { return re == 0.0 && im == 0.0; }

  // The angle in [0, 2*pi): ruvidez::arg with the imaginary part first.
  RUVIDEZ_HD double arg() const { return ruvidez::arg(im, re); }
  // sqrt(re*re + im*im), unscaled.
  RUVIDEZ_HD double mag() const { return ::sqrt(re * re + im * im); }
  RUVIDEZ_HD double abs() const { return mag(); }
  RUVIDEZ_HD cucomp128 conj() const { return cucomp128(re, -im); }

  RUVIDEZ_HD cucomp128& operator+=(const cucomp128& w) {
    re += w.re;
    im += w.im;
    return *this;
  }
  RUVIDEZ_HD cucomp128& operator-=(const cucomp128& w) {
    re -= w.re;
    im -= w.im;
    return *this;
  }
  // Formed from the values both operands had before the call, so z *= z squares z.
  RUVIDEZ_HD cucomp128& operator*=(const cucomp128& w) {
    const cucomp128 p = *this * w;
    *this = p;
    return *this;
  }
  RUVIDEZ_HD cucomp128& operator/=(const cucomp128& w) {
    const cucomp128 q = *this / w;
    *this = q;
    return *this;
  }
  // A real operand: + and - change the real part only, * and / both parts.
  RUVIDEZ_HD cucomp128& operator+=(const double& x) {
    re += x;
    return *this;
  }
  RUVIDEZ_HD cucomp128& operator-=(const double& x) {
    re -= x;
    return *this;
  }
  RUVIDEZ_HD cucomp128& operator*=(const double& x) {
    const double s = x;  // x may be one of the parts
    re *= s;
    im *= s;
    return *this;
  }
  RUVIDEZ_HD cucomp128& operator/=(const double& x) {
    const double s = x;
    re /= s;
    im /= s;
    return *this;
  }
};

RUVIDEZ_HD inline cucomp128 operator+(const cucomp128& z, const double& x) { return cucomp128(z.re + x, z.im); }
RUVIDEZ_HD inline cucomp128 operator-(const cucomp128& z, const double& x) { return cucomp128(z.re - x, z.im); }
RUVIDEZ_HD inline cucomp128 operator*(const cucomp128& z, const double& x) { return cucomp128(z.re * x, z.im * x); }
RUVIDEZ_HD inline cucomp128 operator/(const cucomp128& z, const double& x) { return cucomp128(z.re / x, z.im / x); }
RUVIDEZ_HD inline cucomp128 operator+(const double& x, const cucomp128& z) { return cucomp128(x + z.re, z.im); }
RUVIDEZ_HD inline cucomp128 operator-(const double& x, const cucomp128& z) { return cucomp128(x - z.re, -z.im); }
RUVIDEZ_HD inline cucomp128 operator*(const double& x, const cucomp128& z) { return cucomp128(x * z.re, x * z.im); }
RUVIDEZ_HD inline cucomp128 operator/(const double& x, const cucomp128& z) {
  const double d = z.re * z.re + z.im * z.im;
  return cucomp128((z.re * x) / d, ((-x) * z.im) / d);
}
RUVIDEZ_HD inline cucomp128 operator-(const cucomp128& z) { return cucomp128(-z.re, -z.im); }

RUVIDEZ_HD inline double arg(const cucomp128& z) { return z.arg(); }
RUVIDEZ_HD inline double abs(const cucomp128& z) { return z.mag(); }
RUVIDEZ_HD inline double real(const cucomp128& z) { return z.re; }
RUVIDEZ_HD inline double imag(const cucomp128& z) { return z.im; }
RUVIDEZ_HD inline cucomp128 conj(const cucomp128& z) { return z.conj(); }

RUVIDEZ_HD inline cucomp128 exp(const cucomp128& z) {
  const double e = ::exp(z.re);
  return cucomp128(e * ::cos(z.im), e * ::sin(z.im));
}

// (log |z|, arg z): imaginary part in [0, 2*pi); log(0) = (-infinity, 0).
RUVIDEZ_HD inline cucomp128 log(const cucomp128& z) { return cucomp128(::log(z.mag()), z.arg()); }

// Built from exp and the complex operators (every division complex).
RUVIDEZ_HD inline cucomp128 sin(const cucomp128& z) {
  const cucomp128 i(0.0, 1.0);
  return (exp(i * z) - exp((-i) * z)) / cucomp128(0.0, 2.0);
}
RUVIDEZ_HD inline cucomp128 cos(const cucomp128& z) {
  const cucomp128 i(0.0, 1.0);
  return (exp(i * z) + exp((-i) * z)) / cucomp128(2.0, 0.0);
}
RUVIDEZ_HD inline cucomp128 tan(const cucomp128& z) { return sin(z) / cos(z); }
RUVIDEZ_HD inline cucomp128 sinh(const cucomp128& z) { return (exp(z) - exp(-z)) / cucomp128(2.0, 0.0); }
RUVIDEZ_HD inline cucomp128 cosh(const cucomp128& z) { return (exp(z) + exp(-z)) / cucomp128(2.0, 0.0); }
RUVIDEZ_HD inline cucomp128 tanh(const cucomp128& z) { return sinh(z) / cosh(z); }

// exp(log(z) * w) on the [0, 2*pi) branch; (0, 0) for a zero (or NaN) base.
RUVIDEZ_HD inline cucomp128 pow(const cucomp128& z, const cucomp128& w) {
  if (z.mag() > 0.0) return exp(log(z) * w);
  return cucomp128(0.0, 0.0);
}

// z / |z|; (0, 0) for zero.
RUVIDEZ_HD inline cucomp128 csgn(const cucomp128& z) {
  const double m = z.mag();
  if (m > 0.0) return z / m;
  return cucomp128(0.0, 0.0);
}

// Prints the sizes, two numbers, their sum, difference, product and quotient,
// and the magnitude and argument (in units of pi) of the first.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace ruvidez
