// An exact sum of doubles: a fixed-point accumulator over the whole double
// range, the double counterpart of exact_float_sum (exact_sum.hpp), for
// the double field's areas.
//
// Every finite double is an integer multiple of 2^-1074 (the smallest
// subnormal) below 2^1024, so a sum of doubles is one too. exact_double_sum
// holds that integer exactly in 32-bit digits: digit d counts units of
// 2^(32d - 1074). Adding a double adds its 53-bit significand, shifted into
// place, to three digits; the digits are 64-bit integers and the carries
// move only every exact_double_sum_pending_limit additions (each addition
// puts less than 2^33 into a digit). Nothing overflows for sums of fewer
// than 2^62 doubles, however grouped: the top digit has room for 2^62 times
// the largest double.
//
// The contract (that of exact_float_sum):
//   - exact_double_sum_add and exact_double_sum_merge never round: the value
//     held is the exact sum of everything added, in any order or grouping;
//   - exact_double_sum_to_double rounds it once, to nearest with ties to
//     even; a sum whose rounding reaches 2^1024 becomes +-inf, as IEEE
//     rounding of the exact sum would give;
//   - infinities and NaNs are flags: NaN if a NaN was added or both +inf and
//     -inf were, otherwise the infinity that was added;
//   - a sum that is exactly zero is +0.
// add and merge run on host and device; rounding is host code.
#pragma once

#include <cstring>

#include "math/exact_sum.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

// 66 digits of 32 bits cover 2^-1074 ... 2^1038; the 67th holds the rest.
constexpr int exact_double_sum_digits = 67;
constexpr int exact_double_sum_pending_limit = 1 << 28;

struct exact_double_sum {
  long long digit[exact_double_sum_digits];  // value = sum of digit[d] * 2^(32d - 1074)
  int pending;                               // additions since the carries last moved
  unsigned int flags;                        // exact_sum_nan, exact_sum_plus_inf, exact_sum_minus_inf

  RUVIDEZ_HD exact_double_sum() : digit{}, pending(0), flags(0u) {}
};

// Moves the carries: digits 0 ... 65 end in [0, 2^32), the top digit takes the rest.
RUVIDEZ_HD inline void exact_double_sum_normalise(exact_double_sum& s) {
  for (int d = 0; d + 1 < exact_double_sum_digits; ++d) {
    const long long low = s.digit[d] & 0xffffffffLL;
    const long long carry = (s.digit[d] - low) / 4294967296LL;  // exact: a multiple of 2^32
    s.digit[d] = low;
    s.digit[d + 1] += carry;
  }
  s.pending = 0;
}

RUVIDEZ_HD inline void exact_double_sum_add(exact_double_sum& s, double f) {
  unsigned long long bits;
  std::memcpy(&bits, &f, sizeof bits);
  const unsigned int exponent = static_cast<unsigned int>(bits >> 52) & 0x7ffu;
  const unsigned long long fraction = bits & 0xfffffffffffffULL;
  const bool negative = (bits >> 63) != 0u;
  if (exponent == 0x7ffu) {
    s.flags |= fraction != 0u ? exact_sum_nan : (negative ? exact_sum_minus_inf : exact_sum_plus_inf);
    return;
  }
  // f = significand * 2^(shift - 1074): a subnormal's exponent field 0 weighs as 1.
  const unsigned long long significand = exponent != 0u ? (fraction | (1ULL << 52)) : fraction;
  const int shift = exponent != 0u ? static_cast<int>(exponent) - 1 : 0;
  const int r = shift & 31;
  const unsigned long long a = (significand & 0xffffffffULL) << r;  // below 2^63
  const unsigned long long b = (significand >> 32) << r;            // below 2^52
  const long long d0 = static_cast<long long>(a & 0xffffffffULL);
  const long long d1 = static_cast<long long>((a >> 32) + (b & 0xffffffffULL));  // below 2^33
  const long long d2 = static_cast<long long>(b >> 32);
  const int d = shift >> 5;  // at most 63
  if (negative) {
    s.digit[d] -= d0;
    s.digit[d + 1] -= d1;
    s.digit[d + 2] -= d2;
  } else {
    s.digit[d] += d0;
    s.digit[d + 1] += d1;
    s.digit[d + 2] += d2;
  }
  if (++s.pending >= exact_double_sum_pending_limit) exact_double_sum_normalise(s);
}

// into += from, exactly.
RUVIDEZ_HD inline void exact_double_sum_merge(exact_double_sum& into, const exact_double_sum& from) {
  if (into.pending + from.pending + 1 >= exact_double_sum_pending_limit) exact_double_sum_normalise(into);
  exact_double_sum f = from;
  if (f.pending + 1 >= exact_double_sum_pending_limit) exact_double_sum_normalise(f);
  for (int d = 0; d < exact_double_sum_digits; ++d) into.digit[d] += f.digit[d];
  into.pending += f.pending + 1;
  into.flags |= f.flags;
}

// Host code: the value rounded once, to nearest with ties to even.
double exact_double_sum_to_double(const exact_double_sum& s);

// True when a and b hold the same value and flags.
bool exact_double_sum_equal(const exact_double_sum& a, const exact_double_sum& b);

// exact_double_sum_bytes bytes that depend only on the value and the flags,
// laid out as exact_sum_serialise lays out the float sum's (little-endian):
// bytes 0..263 the 66 low digits as unsigned 32-bit integers, digit 0 first;
// bytes 264..271 the top digit, two's complement; bytes 272..275 the flags.
// Deserialise accepts exactly what serialise can write (false otherwise).
constexpr int exact_double_sum_bytes = 276;
void exact_double_sum_serialise(const exact_double_sum& s, unsigned char out[exact_double_sum_bytes]);
bool exact_double_sum_deserialise(const unsigned char in[exact_double_sum_bytes], exact_double_sum* s);

}  // namespace ruvidez
