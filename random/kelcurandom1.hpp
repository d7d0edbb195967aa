// Distributions on the xoroshiro64** generator: seeding, raw 32-bit draws,
// integers in a range, uniform and normal floats and doubles.
//
// Every function takes the state address last. On the host a null address
// means the library's global state global_randstate, which starts as
// xs64ss_state(0) and is not safe to use from several threads at once; in
// device code the address must not be null (there is no global state there).
// A draw consumes exactly one generator step; the two normal draws consume two.
//
// Fixed behaviours that printed and stored sequences depend on:
//   randint uses only bits 1..16 of the output: lo + ((u >> 1) & 0xFFFF) mod (hi - lo),
//           with the remainder of truncating division, in 32-bit wrap-around
//           arithmetic; an empty range (hi == lo) gives lo.
//   randf   is float(u) * 2^-32 and reaches 1.0 for u >= 2^32 - 128; rand is
//           double(u) * 2^-32 and stays below 1.
//   randnf, randn are the cosine half of Box-Muller on two uniforms (a first,
//           then b): cos(b * 2pi) * sqrt(-2 log a), with the float 2 * pif and
//           the double 2 * pi of the library's constants. a = 0 gives infinity.
// Host and device math libraries may differ in the last bits of the normals.
#pragma once

#include <cmath>

#include "math/kelcumath.hpp"
#include "random/kelxoroshiro.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace random {

using xoroshiro::xs64ss_state;

// The state every distribution and fill uses when given a null state (host only).
extern xs64ss_state global_randstate;

// global_randstate = xs64ss_state(seed).
void rand_seed(unsigned int seed);

// The given state, or on the host the global one for a null address.
RUVIDEZ_HD inline xs64ss_state* rand_state_or_global(xs64ss_state* state) {
#if RUVIDEZ_DEVICE_CODE
  return state;
#else
  return state != nullptr ? state : &global_randstate;
#endif
}

// Adds k to s0 (32-bit wrap-around), then steps once: derives distinct states
// from one parent (the fills give thread j the parent with j added).
RUVIDEZ_HD inline void rand_state_increment(int k, xs64ss_state* state = nullptr) {
  xs64ss_state* s = rand_state_or_global(state);
  s->s0 = s->s0 + static_cast<unsigned int>(k);
  xoroshiro::xs64ss_next(s);
}

RUVIDEZ_HD inline void rand_next(xs64ss_state* state = nullptr) { xoroshiro::xs64ss_next(rand_state_or_global(state)); }

RUVIDEZ_HD inline unsigned int randui32(xs64ss_state* state = nullptr) {
  return xoroshiro::xs64ss_next(rand_state_or_global(state));
}

// An integer counting up from lo by less than |hi - lo| (at most 65535).
RUVIDEZ_HD inline int randint(int lo, int hi, xs64ss_state* state = nullptr) {
  const unsigned int u = xoroshiro::xs64ss_next(rand_state_or_global(state));
  const int r = static_cast<int>((u >> 1) & 0xFFFFu);
  const int d = static_cast<int>(static_cast<unsigned int>(hi) - static_cast<unsigned int>(lo));
  // An empty range has only lo to offer; the step above is still consumed so
  // that the sequence does not depend on the bounds.
  if (d == 0) return lo;
  return static_cast<int>(static_cast<unsigned int>(lo) + static_cast<unsigned int>(r % d));
}

// Uniform in [0, 1].
RUVIDEZ_HD inline float randf(xs64ss_state* state = nullptr) {
  return static_cast<float>(xoroshiro::xs64ss_next(rand_state_or_global(state))) * 0x1p-32f;
}

// Uniform in [0, 1 - 2^-32].
RUVIDEZ_HD inline double rand(xs64ss_state* state = nullptr) {
  return static_cast<double>(xoroshiro::xs64ss_next(rand_state_or_global(state))) * 0x1p-32;
}

// Standard normal, single precision.
RUVIDEZ_HD inline float randnf(xs64ss_state* state = nullptr) {
  xs64ss_state* s = rand_state_or_global(state);
  const float a = randf(s);
  const float b = randf(s);
  const float w = ::logf(a) * -2.0f;
  const float r = ::sqrtf(w);
  return ::cosf(b * (2.0f * pif)) * r;
}

// Standard normal, double precision.
RUVIDEZ_HD inline double randn(xs64ss_state* state = nullptr) {
  xs64ss_state* s = rand_state_or_global(state);
  const double a = rand(s);
  const double b = rand(s);
  const double w = ::log(a) * -2.0;
  const double r = ::sqrt(w);
  return ::cos(b * (2.0 * pi)) * r;
}

}  // namespace random
}  // namespace ruvidez
