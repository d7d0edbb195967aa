// Folding the bins of an exact float accumulator into its exact sum (exact_bins.hpp).
#include "math/exact_bins.hpp"

#include <cstdint>

namespace ruvidez {

void exact_bins_fold(exact_float_bins& b) {
  exact_float_sum& s = b.rest;
  for (int e = 0; e < exact_bins_count; ++e) {
    const long long v = b.bin[e];
    if (v == 0) continue;
    b.bin[e] = 0;
    // v * 2^(shift - 149), as exact_sum_add places a significand; |v| < 2^61,
    // so |v| * 2^(shift mod 32) spans three 32-bit digits from digit shift / 32.
    const int shift = e != 0 ? e - 1 : 0;
    const uint64_t magnitude = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const unsigned __int128 placed = static_cast<unsigned __int128>(magnitude) << (shift & 31);
    const int d = shift >> 5;  // at most 7
    if (s.pending + 1 >= exact_sum_pending_limit) exact_sum_normalise(s);
    long long part[3];
    for (int p = 0; p < 3; ++p)
      part[p] = static_cast<long long>(static_cast<uint64_t>(placed >> (32 * p)) & 0xffffffffu);
    for (int p = 0; p < 3; ++p) s.digit[d + p] += v < 0 ? -part[p] : part[p];
    ++s.pending;
  }
  b.adds = 0;
}

exact_float_sum exact_bins_sum(const exact_float_bins& b) {
  exact_float_bins copy = b;
  exact_bins_fold(copy);
  return copy.rest;
}

}  // namespace ruvidez
