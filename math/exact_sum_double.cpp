// Rounding and comparing exact sums of doubles (exact_sum_double.hpp).
#include "math/exact_sum_double.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ruvidez {

namespace {

// The value's magnitude in normalised digits, and whether it is negative.
bool magnitude(const exact_double_sum& s, exact_double_sum* m) {
  *m = s;
  exact_double_sum_normalise(*m);
  const bool negative = m->digit[exact_double_sum_digits - 1] < 0;
  if (negative) {
    for (int d = 0; d < exact_double_sum_digits; ++d) m->digit[d] = -m->digit[d];
    exact_double_sum_normalise(*m);
  }
  return negative;
}

}  // namespace

double exact_double_sum_to_double(const exact_double_sum& s) {
  if ((s.flags & exact_sum_nan) != 0u ||
      (s.flags & (exact_sum_plus_inf | exact_sum_minus_inf)) == (exact_sum_plus_inf | exact_sum_minus_inf)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if ((s.flags & exact_sum_plus_inf) != 0u) return std::numeric_limits<double>::infinity();
  if ((s.flags & exact_sum_minus_inf) != 0u) return -std::numeric_limits<double>::infinity();
  exact_double_sum m;
  const bool negative = magnitude(s, &m);
  // The top digit may exceed 32 bits: read the value as bits of 32-bit words,
  // the top digit's 64 bits as two more words.
  uint32_t word[exact_double_sum_digits + 1];
  for (int d = 0; d + 1 < exact_double_sum_digits; ++d) word[d] = static_cast<uint32_t>(m.digit[d]);
  const uint64_t top = static_cast<uint64_t>(m.digit[exact_double_sum_digits - 1]);
  word[exact_double_sum_digits - 1] = static_cast<uint32_t>(top);
  word[exact_double_sum_digits] = static_cast<uint32_t>(top >> 32);
  constexpr int words = exact_double_sum_digits + 1;
  int w = words - 1;
  while (w >= 0 && word[w] == 0u) --w;
  if (w < 0) return 0.0;
  // B: the position of the highest set bit, counted in units of 2^-1074.
  const int high = 31 - __builtin_clz(word[w]);
  const int b = 32 * w + high;
  const auto bit = [&](int i) { return (word[i >> 5] >> (i & 31)) & 1u; };
  double value;
  if (b < 64) {
    // At most 64 bits: the conversion rounds once, and the result, normal
    // wherever it rounds, is scaled exactly.
    const uint64_t v = (static_cast<uint64_t>(w >= 1 ? word[1] : 0u) << 32) | word[0];
    value = std::ldexp(static_cast<double>(v), -1074);
  } else {
    // The top 64 bits, with every lower bit folded into the last (a sticky
    // bit below the 53 kept): one conversion rounds to nearest, ties to even.
    uint64_t v = 0;
    for (int i = b; i > b - 64; --i) v = (v << 1) | bit(i);
    bool sticky = false;
    for (int i = b - 64; i >= 0 && !sticky; --i) {
      if ((i & 31) == 31 && word[i >> 5] == 0u) {
        i -= 31;
        continue;
      }
      sticky = bit(i) != 0u;
    }
    value = std::ldexp(static_cast<double>(v | (sticky ? 1u : 0u)), b - 63 - 1074);
  }
  return negative ? -value : value;
}

bool exact_double_sum_equal(const exact_double_sum& a, const exact_double_sum& b) {
  if (a.flags != b.flags) return false;
  exact_double_sum x = a, y = b;
  exact_double_sum_normalise(x);
  exact_double_sum_normalise(y);
  for (int d = 0; d < exact_double_sum_digits; ++d) {
    if (x.digit[d] != y.digit[d]) return false;
  }
  return true;
}

static_assert(exact_double_sum_bytes == 4 * (exact_double_sum_digits - 1) + 8 + 4, "the byte layout above");

void exact_double_sum_serialise(const exact_double_sum& s, unsigned char out[exact_double_sum_bytes]) {
  exact_double_sum n = s;
  exact_double_sum_normalise(n);
  const auto put = [&out](int at, uint64_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out[at + b] = static_cast<unsigned char>(v >> (8 * b));
  };
  constexpr int top = exact_double_sum_digits - 1;
  for (int d = 0; d < top; ++d) put(4 * d, static_cast<uint64_t>(n.digit[d]), 4);
  put(4 * top, static_cast<uint64_t>(n.digit[top]), 8);
  put(4 * top + 8, n.flags, 4);
}

bool exact_double_sum_deserialise(const unsigned char in[exact_double_sum_bytes], exact_double_sum* s) {
  const auto get = [&in](int at, int bytes) {
    uint64_t v = 0;
    for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | in[at + b];
    return v;
  };
  constexpr int top = exact_double_sum_digits - 1;
  const uint64_t flags = get(4 * top + 8, 4);
  if (flags > (exact_sum_nan | exact_sum_plus_inf | exact_sum_minus_inf)) return false;
  exact_double_sum r;
  for (int d = 0; d < top; ++d) r.digit[d] = static_cast<long long>(get(4 * d, 4));
  r.digit[top] = static_cast<long long>(get(4 * top, 8));
  r.flags = static_cast<unsigned int>(flags);
  *s = r;
  return true;
}

}  // namespace ruvidez
