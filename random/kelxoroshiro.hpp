// The raw xoroshiro generators of the library (Blackman and Vigna).
//
// xs64ss_*  xoroshiro64** 1.0: 32-bit output, 64 bits of state (s0, s1),
//           rotations 26 and 13, shift 9, scrambler rotl(s0 * 0x9E3779BB, 5) * 5.
//           Its state is the one every distribution and buffer fill of the
//           library takes.
// xs128pp_* xoroshiro128+ 1.0 with the 2018 parameters a = 24, b = 16, c = 37
//           (older copies use 55, 14, 36 and give other sequences) and the
//           plain-sum output s0 + s1 - not the "++" scrambler, despite the name.
//           xs128pp_jump advances by 2^64 steps.
//
// Seeding: xs64ss_state(seed) discards one splitmix32 output and takes the
// next two as s0, s1; xs128pp_state(seed) advances SplitMix64 once without
// output and takes the next two outputs. Both mixers are bijective, so the two
// words come from different inputs and can never both be 0. The all-zero state
// is a fixed point of both generators (it yields only zeros); the default
// constructors give it, so a default-constructed state must be seeded first.
//
// States are plain records of two words, copied by value to host tables and
// device memory. Everything here runs on the host and in device code except
// the two seed functions, which write the host-only global states below.
#pragma once

#include "random/kelcusplitmix.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace random {
namespace xoroshiro {

struct xs64ss_state {
  unsigned int s0;
  unsigned int s1;

  RUVIDEZ_HD constexpr xs64ss_state() : s0(0u), s1(0u) {}
  RUVIDEZ_HD constexpr explicit xs64ss_state(unsigned int seed) : s0(0u), s1(0u) {
    unsigned int v = seed;
    splitmix32_next(&v);
    s0 = splitmix32_next(&v);
    s1 = splitmix32_next(&v);
  }
  RUVIDEZ_HD constexpr xs64ss_state(unsigned int a, unsigned int b) : s0(a), s1(b) {}
};

struct xs128pp_state {
  unsigned long s0;
  unsigned long s1;

  RUVIDEZ_HD constexpr xs128pp_state() : s0(0ul), s1(0ul) {}
  RUVIDEZ_HD constexpr explicit xs128pp_state(unsigned long seed) : s0(0ul), s1(0ul) {
    unsigned long v = seed;
    splitmix64_next(&v);
    s0 = splitmix64_nextint(&v);
    s1 = splitmix64_nextint(&v);
  }
  RUVIDEZ_HD constexpr xs128pp_state(unsigned long a, unsigned long b) : s0(a), s1(b) {}
};

// Host-only states written by the seed functions; both zero until seeded. No
// library code draws from them.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

void xs64ss_seed(unsigned int seed);
void xs128pp_seed(unsigned long seed);

// x rotated left by k bits, 0 <= k < 32; k = 0 gives x.
RUVIDEZ_HD constexpr unsigned int xs64ss_rotl(unsigned int x, int k) { return (x << k) | (x >> ((32 - k) & 31)); }

// x rotated left by k bits, 0 <= k < 64; k = 0 gives x.
RUVIDEZ_HD constexpr unsigned long xs128pp_rotl(unsigned long x, int k) { return (x << k) | (x >> ((64 - k) & 63)); }

RUVIDEZ_HD constexpr unsigned int xs64ss_next(xs64ss_state* state) {
  const unsigned int s0 = state->s0;
  const unsigned int result = xs64ss_rotl(s0 * 0x9E3779BBu, 5) * 5u;
  const unsigned int t = state->s1 ^ s0;
  state->s0 = xs64ss_rotl(s0, 26) ^ t ^ (t << 9);
  state->s1 = xs64ss_rotl(t, 13);
  return result;
}

RUVIDEZ_HD constexpr unsigned long xs128pp_next(xs128pp_state* state) {
  const unsigned long s0 = state->s0;
  const unsigned long result = s0 + state->s1;
  const unsigned long t = state->s1 ^ s0;
  state->s0 = xs128pp_rotl(s0, 24) ^ t ^ (t << 16);
  state->s1 = xs128pp_rotl(t, 37);
  return result;
}

// Advances the state by 2^64 steps (128 steps of the generator, combined by
// the jump polynomial of the 24/16/37 parameters). Repeated jumps give
// non-overlapping subsequences of one sequence.
RUVIDEZ_HD constexpr void xs128pp_jump(xs128pp_state* state) {
  unsigned long t0 = 0ul;
  unsigned long t1 = 0ul;
  for (int w = 0; w < 2; ++w) {
    const unsigned long word = w == 0 ? 0xDF900294D8F554A5ul : 0x170865DF4B3201FCul;
    for (int b = 0; b < 64; ++b) {
      if ((word >> b) & 1ul) {
        t0 = t0 ^ state->s0;
        t1 = t1 ^ state->s1;
      }
      xs128pp_next(state);
    }
  }
  state->s0 = t0;
  state->s1 = t1;
}

}  // namespace xoroshiro
}  // namespace random
}  // namespace ruvidez
