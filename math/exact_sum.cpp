// Rounding, comparison and serialisation of exact float sums (exact_sum.hpp).
#include "math/exact_sum.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ruvidez {
namespace {

// The value as a two's-complement integer of 11 32-bit words (units of 2^-149), least significant first.
constexpr int words = exact_sum_digits + 1;

struct magnitude {
  uint32_t w[words];
  bool negative;
};

magnitude magnitude_of(const exact_float_sum& s) {
  exact_float_sum n = s;
  exact_sum_normalise(n);
  magnitude m;
  for (int d = 0; d + 1 < exact_sum_digits; ++d) m.w[d] = static_cast<uint32_t>(n.digit[d]);
  const uint64_t top = static_cast<uint64_t>(n.digit[exact_sum_digits - 1]);
  m.w[words - 2] = static_cast<uint32_t>(top);
  m.w[words - 1] = static_cast<uint32_t>(top >> 32);
  m.negative = (m.w[words - 1] >> 31) != 0u;
  if (m.negative) {
    // Two's-complement negation: invert, then add one.
    uint64_t carry = 1;
    for (int i = 0; i < words; ++i) {
      const uint64_t v = static_cast<uint64_t>(~m.w[i]) + carry;
      m.w[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  return m;
}

bool bit_at(const magnitude& m, int position) { return ((m.w[position >> 5] >> (position & 31)) & 1u) != 0u; }

// Bits [low, low + count) as an integer, count <= 64.
uint64_t bits_from(const magnitude& m, int low, int count) {
  uint64_t v = 0;
  for (int b = count - 1; b >= 0; --b) v = (v << 1) | (bit_at(m, low + b) ? 1u : 0u);
  return v;
}

// The value rounded to `precision` significant bits, to nearest with ties to
// even: *significand * 2^*exponent, *significand <= 2^precision. False when the value is 0.
bool round_to(const magnitude& m, int precision, uint64_t* significand, int* exponent) {
  int top = -1;
  for (int i = words - 1; i >= 0 && top < 0; --i) {
    if (m.w[i] != 0u) top = 32 * i + 31 - __builtin_clz(m.w[i]);
  }
  if (top < 0) return false;
  if (top < precision) {
    *significand = bits_from(m, 0, top + 1);
    *exponent = -149;
    return true;
  }
  const int shift = top - precision + 1;
  uint64_t kept = bits_from(m, shift, precision);
  const bool round = bit_at(m, shift - 1);
  // Sticky: any bit below the round bit, whole words first.
  const int below = shift - 1;
  bool sticky = false;
  for (int i = 0; i < (below >> 5); ++i) sticky = sticky || m.w[i] != 0u;
  if ((below & 31) != 0) sticky = sticky || (m.w[below >> 5] & ((1u << (below & 31)) - 1u)) != 0u;
  if (round && (sticky || (kept & 1u) != 0u)) ++kept;
  *significand = kept;
  *exponent = shift - 149;
  return true;
}

// The value rounded once to Float: what the flags say, or the digits rounded
// to the format's significand. ldexp is then exact, or gives +-inf when the
// rounded value is beyond the format (only a float can be: a double holds 2^191).
template <class Float>
Float rounded(const exact_float_sum& s) {
  using limits = std::numeric_limits<Float>;
  const bool plus = (s.flags & exact_sum_plus_inf) != 0u;
  const bool minus = (s.flags & exact_sum_minus_inf) != 0u;
  if ((s.flags & exact_sum_nan) != 0u || (plus && minus)) return limits::quiet_NaN();
  if (plus || minus) return plus ? limits::infinity() : -limits::infinity();
  const magnitude m = magnitude_of(s);
  uint64_t significand;
  int exponent;
  if (!round_to(m, limits::digits, &significand, &exponent)) return Float(0);
  const Float v = std::ldexp(static_cast<Float>(significand), exponent);
  return m.negative ? -v : v;
}

}  // namespace

double exact_sum_to_double(const exact_float_sum& s) { return rounded<double>(s); }

float exact_sum_to_float(const exact_float_sum& s) { return rounded<float>(s); }

bool exact_sum_equal(const exact_float_sum& a, const exact_float_sum& b) {
  unsigned char x[exact_sum_bytes];
  unsigned char y[exact_sum_bytes];
  exact_sum_serialise(a, x);
  exact_sum_serialise(b, y);
  return std::memcmp(x, y, exact_sum_bytes) == 0;
}

void exact_sum_serialise(const exact_float_sum& s, unsigned char out[exact_sum_bytes]) {
  exact_float_sum n = s;
  exact_sum_normalise(n);
  auto put = [&out](int at, uint64_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out[at + b] = static_cast<unsigned char>(v >> (8 * b));
  };
  for (int d = 0; d + 1 < exact_sum_digits; ++d) put(4 * d, static_cast<uint64_t>(n.digit[d]), 4);
  put(36, static_cast<uint64_t>(n.digit[exact_sum_digits - 1]), 8);
  put(44, n.flags, 4);
}

bool exact_sum_deserialise(const unsigned char in[exact_sum_bytes], exact_float_sum* s) {
  auto get = [&in](int at, int bytes) {
    uint64_t v = 0;
    for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | in[at + b];
    return v;
  };
  const uint64_t flags = get(44, 4);
  if (flags > (exact_sum_nan | exact_sum_plus_inf | exact_sum_minus_inf)) return false;
  exact_float_sum r;
  for (int d = 0; d + 1 < exact_sum_digits; ++d) r.digit[d] = static_cast<long long>(get(4 * d, 4));
  r.digit[exact_sum_digits - 1] = static_cast<long long>(get(36, 8));
  r.flags = static_cast<unsigned int>(flags);
  *s = r;
  return true;
}

}  // namespace ruvidez
