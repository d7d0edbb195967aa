// A fast exact accumulator of floats: one 64-bit bin per exponent, folded
// into an exact sum (exact_sum.hpp) when it is read.
//
// A finite float is its 24-bit integer significand times 2^(e - 150) for
// its exponent field e (a subnormal's field 0 weighs as 1). Adding it adds
// that signed significand to bin e, and nothing else: no shift into place,
// no carry, one integer addition. Each addition moves a bin by less than
// 2^24, so a bin of 63 bits takes 2^39 of them; the bins fold themselves
// into an exact sum after exact_bins_capacity additions, long before, so no
// sequence of additions can overflow one. A fold adds each bin, times its
// weight, to an exact_float_sum: every step is integer arithmetic, so the
// sum holds exactly the total of every float added, as if each had gone
// through exact_sum_add, and serialises and rounds to the same bits.
// Infinities and NaNs are the flags of exact_sum.hpp.
//
// Host code: 2 KB of bins, kept by one thread (the host engine gives each
// worker its own), where exact_sum_add's few digits suit a GPU thread.
#pragma once

#include <cstring>

#include "math/exact_sum.hpp"

namespace ruvidez {

constexpr int exact_bins_count = 255;                 // exponent fields 0 ... 254; 255 is inf and NaN
constexpr long long exact_bins_capacity = 1LL << 36;  // additions before the bins fold themselves

struct alignas(64) exact_float_bins {
  long long bin[exact_bins_count] = {};  // bin[e]: the sum of the signed significands of exponent field e
  long long adds = 0;                    // additions counted since the bins were last folded into `rest`
  exact_float_sum rest;                  // what earlier folds held, and the flags of infinities and NaNs
};

// b.rest += the bins, exactly; the bins are emptied.
void exact_bins_fold(exact_float_bins& b);

// Counts n additions to come: the bins fold first if n more could fill them.
inline void exact_bins_make_room(exact_float_bins& b, long long n) {
  if (b.adds > exact_bins_capacity - n) exact_bins_fold(b);
  b.adds += n;
}

// Adds f, an addition exact_bins_make_room has counted.
inline void exact_bins_put(exact_float_bins& b, float f) {
  unsigned int bits;
  std::memcpy(&bits, &f, sizeof bits);
  const unsigned int exponent = (bits >> 23) & 0xffu;
  const unsigned int fraction = bits & 0x7fffffu;
  if (exponent == 0xffu) {
    const bool negative = (bits >> 31) != 0u;
    b.rest.flags |= fraction != 0u ? exact_sum_nan : (negative ? exact_sum_minus_inf : exact_sum_plus_inf);
    return;
  }
  const long long significand = static_cast<long long>(exponent != 0u ? (fraction | 0x800000u) : fraction);
  b.bin[exponent] += (bits >> 31) != 0u ? -significand : significand;
}

inline void exact_bins_add(exact_float_bins& b, float f) {
  exact_bins_make_room(b, 1);
  exact_bins_put(b, f);
}

// The exact sum of everything added to b.
exact_float_sum exact_bins_sum(const exact_float_bins& b);

}  // namespace ruvidez
