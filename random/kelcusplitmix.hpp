// Splitmix steps that expand one seed into a full generator state.
//
// splitmix64_nextint is SplitMix64 (Steele, Lea and Flood; as in Vigna's
// splitmix64.c): add the golden-ratio increment 0x9E3779B97F4A7C15, then mix
// with shifts 30, 27, 31 and multipliers 0xBF58476D1CE4E5B9, 0x94D049BB133111EB.
// splitmix64_next only adds the increment. splitmix32_next is this library's
// own 32-bit variant: increment 0x9E3779B9, shifts 16, 15, 15 and multipliers
// 0x21F0AAAD, 0x735A2D97 (not the mix of the usual 32-bit splitmix); the
// seeding constructor of xs64ss_state depends on exactly these constants, so
// every seeded sequence of the library does too.
//
// All arithmetic is unsigned and wraps; the functions touch only the state
// they are given and run on the host and in device code.
#pragma once

#include "util/host_device.hpp"

namespace ruvidez {
namespace random {
namespace xoroshiro {

static_assert(sizeof(unsigned int) == 4, "the 32-bit generators need a 32-bit unsigned int");
static_assert(sizeof(unsigned long) == 8, "the 64-bit generators need a 64-bit unsigned long");

RUVIDEZ_HD constexpr unsigned int splitmix32_next(unsigned int* state) {
  *state = *state + 0x9E3779B9u;
  unsigned int z = *state;
  z = z ^ (z >> 16);
  z = z * 0x21F0AAADu;
  z = z ^ (z >> 15);
  z = z * 0x735A2D97u;
  z = z ^ (z >> 15);
  return z;
}

// Advances a SplitMix64 state by one increment without producing output.
RUVIDEZ_HD constexpr void splitmix64_next(unsigned long* state) { *state = *state + 0x9E3779B97F4A7C15ul; }

RUVIDEZ_HD constexpr unsigned long splitmix64_nextint(unsigned long* state) {
  *state = *state + 0x9E3779B97F4A7C15ul;
  unsigned long z = *state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ul;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBul;
  return z ^ (z >> 31);
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace ruvidez
