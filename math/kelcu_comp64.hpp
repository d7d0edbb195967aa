// cucomp64: a single-precision complex number (two 32-bit floats, re then im)
// with the operations of cucomp128 (kelcu_comp128.hpp), computed in single
// precision, usable on host and device.
//
// Differences from cucomp128 besides the float parts: the magnitude is the
// float square root of re*re + im*im; arg() is argf(im, re) rounded to float;
// log's real part is the float log of the float magnitude and its imaginary
// part the double arg(im, re) of the widened parts, rounded to float; exp uses
// the float exponential, sine and cosine; isinf compares against the largest
// finite float. The argument lies in [0, 2*pi) as for cucomp128, with the same
// branch cut of log and pow along the positive real axis.
#pragma once

#include <cfloat>
#include <cmath>

#include "math/kelcumath.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace cmp {

struct cucomp64 {
  float re;
  float im;

  RUVIDEZ_HD cucomp64() : re(0.0f), im(0.0f) {}
  RUVIDEZ_HD cucomp64(const float& x) : re(x), im(0.0f) {}
  RUVIDEZ_HD cucomp64(const float& a, const float& b) : re(a), im(b) {}

  RUVIDEZ_HD cucomp64& operator=(const float& x) {
    re = x;
    im = 0.0f;
    return *this;
  }

  // 0 selects re, every other index im.
  RUVIDEZ_HD float& operator[](int& k) { return k == 0 ? re : im; }
  RUVIDEZ_HD const float& operator[](const int& k) const { return k == 0 ? re : im; }

  RUVIDEZ_HD cucomp64 operator+(const cucomp64& w) const { return cucomp64(re + w.re, im + w.im); }
  RUVIDEZ_HD cucomp64 operator-(const cucomp64& w) const { return cucomp64(re - w.re, im - w.im); }
  RUVIDEZ_HD cucomp64 operator*(const cucomp64& w) const {
    return cucomp64(re * w.re - im * w.im, im * w.re + w.im * re);
  }
  RUVIDEZ_HD cucomp64 operator/(const cucomp64& w) const {
    const float d = w.re * w.re + w.im * w.im;
    return cucomp64((w.re * re + w.im * im) / d, (im * w.re - w.im * re) / d);
  }

  // IEEE equality of both parts: a NaN part makes == false and != true.
  RUVIDEZ_HD bool operator==(const cucomp64& w) const { return re == w.re && im == w.im; }
  RUVIDEZ_HD bool operator!=(const cucomp64& w) const { return !(*this == w); }
  RUVIDEZ_HD bool operator>(const cucomp64& w) const { return re > w.re || (re == w.re && im > w.im); }
  RUVIDEZ_HD bool operator<(const cucomp64& w) const { return re < w.re || (re == w.re && im < w.im); }
  RUVIDEZ_HD bool operator>=(const cucomp64& w) const { return *this == w || *this > w; }
  RUVIDEZ_HD bool operator<=(const cucomp64& w) const { return *this == w || *this < w; }

  RUVIDEZ_HD bool isnan() const { return re != re || im != im; }
  RUVIDEZ_HD bool isinf() const { return ruvidez::fabs(re) > FLT_MAX || ruvidez::fabs(im) > FLT_MAX; }
  RUVIDEZ_HD bool isreal() const { return im == 0.0f; }
  RUVIDEZ_HD bool isimag() const { return re == 0.0f; }
  RUVIDEZ_HD bool iszero() const { return re == 0.0f && im == 0.0f; }

  // The angle in [0, 2*pi): ruvidez::argf with the imaginary part first, rounded to float.
  RUVIDEZ_HD float arg() const { return static_cast<float>(ruvidez::argf(im, re)); }
  // sqrt(re*re + im*im), unscaled.
  RUVIDEZ_HD float mag() const { return ::sqrtf(re * re + im * im); }
  RUVIDEZ_HD float abs() const { return mag(); }
  RUVIDEZ_HD cucomp64 conj() const { return cucomp64(re, -im); }

  RUVIDEZ_HD cucomp64& operator+=(const cucomp64& w) {
    re += w.re;
    im += w.im;
    return *this;
  }
  RUVIDEZ_HD cucomp64& operator-=(const cucomp64& w) {
    re -= w.re;
    im -= w.im;
    return *this;
  }
  // Formed from the values both operands had before the call, so z *= z squares z.
  RUVIDEZ_HD cucomp64& operator*=(const cucomp64& w) {
    const cucomp64 p = *this * w;
    *this = p;
    return *this;
  }
  RUVIDEZ_HD cucomp64& operator/=(const cucomp64& w) {
    const cucomp64 q = *this / w;
    *this = q;
    return *this;
  }
  // A real operand: + and - change the real part only, * and / both parts.
  RUVIDEZ_HD cucomp64& operator+=(const float& x) {
    re += x;
    return *this;
  }
  RUVIDEZ_HD cucomp64& operator-=(const float& x) {
    re -= x;
    return *this;
  }
  RUVIDEZ_HD cucomp64& operator*=(const float& x) {
    const float s = x;  // x may be one of the parts
    re *= s;
    im *= s;
    return *this;
  }
  RUVIDEZ_HD cucomp64& operator/=(const float& x) {
    const float s = x;
    re /= s;
    im /= s;
    return *this;
  }
};

RUVIDEZ_HD inline cucomp64 operator+(const cucomp64& z, const float& x) { return cucomp64(z.re + x, z.im); }
RUVIDEZ_HD inline cucomp64 operator-(const cucomp64& z, const float& x) { return cucomp64(z.re - x, z.im); }
RUVIDEZ_HD inline cucomp64 operator*(const cucomp64& z, const float& x) { return cucomp64(z.re * x, z.im * x); }
RUVIDEZ_HD inline cucomp64 operator/(const cucomp64& z, const float& x) { return cucomp64(z.re / x, z.im / x); }
RUVIDEZ_HD inline cucomp64 operator+(const float& x, const cucomp64& z) { return cucomp64(x + z.re, z.im); }
RUVIDEZ_HD inline cucomp64 operator-(const float& x, const cucomp64& z) { return cucomp64(x - z.re, -z.im); }
RUVIDEZ_HD inline cucomp64 operator*(const float& x, const cucomp64& z) { return cucomp64(x * z.re, x * z.im); }
RUVIDEZ_HD inline cucomp64 operator/(const float& x, const cucomp64& z) {
  const float d = z.re * z.re + z.im * z.im;
  return cucomp64((z.re * x) / d, ((-x) * z.im) / d);
}
RUVIDEZ_HD inline cucomp64 operator-(const cucomp64& z) { return cucomp64(-z.re, -z.im); }

RUVIDEZ_HD inline float arg(const cucomp64& z) { return z.arg(); }
RUVIDEZ_HD inline float abs(const cucomp64& z) { return z.mag(); }
RUVIDEZ_HD inline float real(const cucomp64& z) { return z.re; }
RUVIDEZ_HD inline float imag(const cucomp64& z) { return z.im; }
RUVIDEZ_HD inline cucomp64 conj(const cucomp64& z) { return z.conj(); }

RUVIDEZ_HD inline cucomp64 exp(const cucomp64& z) {
  const float e = ::expf(z.re);
  return cucomp64(e * ::cosf(z.im), e * ::sinf(z.im));
}

// (log |z|, arg z): imaginary part in [0, 2*pi), taken from the double angle
// of the widened parts; log(0) = (-infinity, 0).
RUVIDEZ_HD inline cucomp64 log(const cucomp64& z) {
  return cucomp64(::logf(z.mag()),
                  static_cast<float>(ruvidez::arg(static_cast<double>(z.im), static_cast<double>(z.re))));
}

// Built from exp and the complex operators (every division complex).
RUVIDEZ_HD inline cucomp64 sin(const cucomp64& z) {
  const cucomp64 i(0.0f, 1.0f);
  return (exp(i * z) - exp((-i) * z)) / cucomp64(0.0f, 2.0f);
}
RUVIDEZ_HD inline cucomp64 cos(const cucomp64& z) {
  const cucomp64 i(0.0f, 1.0f);
  return (exp(i * z) + exp((-i) * z)) / cucomp64(2.0f, 0.0f);
}
RUVIDEZ_HD inline cucomp64 tan(const cucomp64& z) { return sin(z) / cos(z); }
RUVIDEZ_HD inline cucomp64 sinh(const cucomp64& z) { return (exp(z) - exp(-z)) / cucomp64(2.0f, 0.0f); }
RUVIDEZ_HD inline cucomp64 cosh(const cucomp64& z) { return (exp(z) + exp(-z)) / cucomp64(2.0f, 0.0f); }
RUVIDEZ_HD inline cucomp64 tanh(const cucomp64& z) { return sinh(z) / cosh(z); }

// exp(log(z) * w) on the [0, 2*pi) branch; (0, 0) for a zero (or NaN) base.
RUVIDEZ_HD inline cucomp64 pow(const cucomp64& z, const cucomp64& w) {
  if (z.mag() > 0.0f) return exp(log(z) * w);
  return cucomp64(0.0f, 0.0f);
}

// z / |z|; (0, 0) for zero.
RUVIDEZ_HD inline cucomp64 csgn(const cucomp64& z) {
  const float m = z.mag();
  if (m > 0.0f) return z / m;
  return cucomp64(0.0f, 0.0f);
}

// Prints the sizes, two numbers, their sum, difference, product and quotient,
// and the magnitude and argument (in units of pi) of the first.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace ruvidez
