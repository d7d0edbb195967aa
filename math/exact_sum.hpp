// An exact sum of floats: a fixed-point accumulator over the whole float range.
//
// Every finite float is an integer multiple of 2^-149 (the smallest
// subnormal) below 2^128, so a sum of floats is an integer multiple of
// 2^-149 too. exact_float_sum holds that integer exactly, in 32-bit digits:
// digit d counts units of 2^(32d - 149). Adding a float adds its 24-bit
// significand, shifted into place, to two digits; digits are kept in
// 64-bit integers and the carries are propagated only every
// exact_sum_pending_limit additions, so an addition costs a few integer
// operations. Nothing overflows for sums of fewer than 2^63 floats, however
// they are grouped: the top digit has room for 2^63 times the largest float.
//
// The contract:
//   - exact_sum_add and exact_sum_merge never round. The value held is the
//     exact sum of everything added, whatever the order, the grouping or
//     how the additions were shared among accumulators and then merged;
//     so its serialised bytes and its rounded results are the same bits.
//   - exact_sum_to_double / exact_sum_to_float round that value once, to
//     nearest with ties to even (as IEEE addition would round the exact
//     sum). A sum beyond the float range becomes +-inf in
//     exact_sum_to_float; the double never overflows (below 2^191).
//   - Infinities and NaNs are not digits: they are remembered as flags, and
//     the result is what IEEE arithmetic gives for the sum in any order:
//     NaN if a NaN was added or both +inf and -inf were, otherwise the
//     infinity that was added.
//   - Zeros carry no sign: a sum that is exactly zero is +0.
//   - exact_sum_serialise writes exact_sum_bytes bytes that depend only on
//     the value (and the flags): equal sums give equal bytes, on any
//     machine. exact_sum_deserialise accepts exactly the bytes serialise
//     can write.
// Byte layout (all little-endian): bytes 0..35 the nine low digits as
// unsigned 32-bit integers, digit 0 first; bytes 36..43 the top digit as a
// two's-complement 64-bit integer (a negative sum has a negative top
// digit); bytes 44..47 the flags (bit 0 NaN, bit 1 +inf, bit 2 -inf).
//
// add and merge run on host and device (a GPU thread keeps its own
// accumulator); rounding and serialisation are host code.
#pragma once

#include <cstring>

#include "util/host_device.hpp"

namespace ruvidez {

constexpr int exact_sum_digits = 10;  // 9 digits of 32 bits cover 2^-149 ... 2^139; the 10th holds the rest
constexpr int exact_sum_bytes = 48;
constexpr int exact_sum_pending_limit = 1 << 30;  // additions a digit absorbs before the carries must move

constexpr unsigned int exact_sum_nan = 1u;
constexpr unsigned int exact_sum_plus_inf = 2u;
constexpr unsigned int exact_sum_minus_inf = 4u;

struct exact_float_sum {
  long long digit[exact_sum_digits];  // value = sum of digit[d] * 2^(32d - 149)
  int pending;                        // additions since the carries were last propagated
  unsigned int flags;                 // exact_sum_nan, exact_sum_plus_inf, exact_sum_minus_inf

  RUVIDEZ_HD exact_float_sum() : digit{}, pending(0), flags(0u) {}
};

// Propagates the carries: digits 0..8 end in [0, 2^32), the top digit takes the rest.
RUVIDEZ_HD inline void exact_sum_normalise(exact_float_sum& s) {
  for (int d = 0; d + 1 < exact_sum_digits; ++d) {
    const long long low = s.digit[d] & 0xffffffffLL;
    // An exact division (the difference is a multiple of 2^32): no rounding, any sign.
    const long long carry = (s.digit[d] - low) / 4294967296LL;
    s.digit[d] = low;
    s.digit[d + 1] += carry;
  }
  s.pending = 0;
}

RUVIDEZ_HD inline void exact_sum_add(exact_float_sum& s, float f) {
  unsigned int bits;
  std::memcpy(&bits, &f, sizeof bits);
  const unsigned int exponent = (bits >> 23) & 0xffu;
  const unsigned int fraction = bits & 0x7fffffu;
  const bool negative = (bits >> 31) != 0u;
  if (exponent == 0xffu) {
    s.flags |= fraction != 0u ? exact_sum_nan : (negative ? exact_sum_minus_inf : exact_sum_plus_inf);
    return;
  }
  // f = significand * 2^(shift - 149): a subnormal's exponent field 0 weighs as 1.
  const unsigned long long significand = exponent != 0u ? (fraction | 0x800000u) : fraction;
  const int shift = exponent != 0u ? static_cast<int>(exponent) - 1 : 0;
  const unsigned long long placed = significand << (shift & 31);  // below 2^55
  const long long low = static_cast<long long>(placed & 0xffffffffULL);
  const long long high = static_cast<long long>(placed >> 32);
  const int d = shift >> 5;  // at most 7
  if (negative) {
    s.digit[d] -= low;
    s.digit[d + 1] -= high;
  } else {
    s.digit[d] += low;
    s.digit[d + 1] += high;
  }
  if (++s.pending >= exact_sum_pending_limit) exact_sum_normalise(s);
}

// into += from, exactly.
RUVIDEZ_HD inline void exact_sum_merge(exact_float_sum& into, const exact_float_sum& from) {
  if (into.pending + from.pending + 1 >= exact_sum_pending_limit) exact_sum_normalise(into);
  exact_float_sum f = from;
  if (f.pending + 1 >= exact_sum_pending_limit) exact_sum_normalise(f);
  for (int d = 0; d < exact_sum_digits; ++d) into.digit[d] += f.digit[d];
  into.pending += f.pending + 1;
  into.flags |= f.flags;
}

// Host code: the value rounded once, to nearest with ties to even.
double exact_sum_to_double(const exact_float_sum& s);
float exact_sum_to_float(const exact_float_sum& s);

// True when a and b hold the same value and flags.
bool exact_sum_equal(const exact_float_sum& a, const exact_float_sum& b);

void exact_sum_serialise(const exact_float_sum& s, unsigned char out[exact_sum_bytes]);

// Reads what exact_sum_serialise wrote; false (and *s untouched) for bytes it cannot have written.
bool exact_sum_deserialise(const unsigned char in[exact_sum_bytes], exact_float_sum* s);

}  // namespace ruvidez
