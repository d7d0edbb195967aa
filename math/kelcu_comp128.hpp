// cucomp128: a double-precision complex number (two 64-bit floats, re then
// im), the double instance of cucomp<T> (complex.hpp, where its
// operations and conventions are told), usable on host and device.
#pragma once

#include "math/complex.hpp"

namespace ruvidez {
namespace cmp {

using cucomp128 = cucomp<double>;

// Prints the sizes in bits, two numbers, their sum, difference, product and
// quotient, and the magnitude and argument (in units of pi) of the first.
void test_cucomp128_1();

}  // namespace cmp
}  // namespace ruvidez
