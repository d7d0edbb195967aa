// cucomp64: a single-precision complex number (two 32-bit floats, re then
// im), the float instance of cucomp<T> (complex.hpp), computed in
// single precision, usable on host and device.
//
// Differences from cucomp128 besides the float parts: the magnitude is the
// float square root of re*re + im*im; arg() is argf(im, re) rounded to float;
// log's real part is the float log of the float magnitude and its imaginary
// part the double arg(im, re) of the widened parts, rounded to float; exp uses
// the float exponential, sine and cosine; isinf compares against the largest
// finite float. The argument lies in [0, 2*pi) as for cucomp128, with the same
// branch cut of log and pow along the positive real axis.
#pragma once

#include "math/complex.hpp"

namespace ruvidez {
namespace cmp {

using cucomp64 = cucomp<float>;

// Prints the sizes, two numbers, their sum, difference, product and quotient,
// and the magnitude and argument (in units of pi) of the first.
void test_cucomp64_1();

}  // namespace cmp
}  // namespace ruvidez
