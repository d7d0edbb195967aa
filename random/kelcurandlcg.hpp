// Two small linear congruential generators whose whole state is one signed
// integer held by the caller. They are independent of the xoroshiro family.
//
// dpr32: seed' = (seed * 25137 + 1) mod 2^29, the product and sum taken in
//        32-bit signed wrap-around arithmetic, the remainder of truncating
//        division moved into [0, 2^29). Draws step first and then scale by
//        2^-29 in float, so 1.0 is possible (states from 2^29 - 16 round up).
// dpr64: seed' = (seed * 1201633 + 1) mod (2^32 - 1) - the modulus is 2^32 - 1,
//        not 2^32 - in 64-bit signed wrap-around arithmetic; states stay in
//        [0, 2^32 - 2]. dpr64_randd divides by 4294967294.0 (1.0 exactly for
//        the largest state); dpr64_randf scales float(state) by 2^-32, which
//        also gives 1.0 for the states that round to 2^32 in float.
//
// A null seed address: the steps do nothing; the dpr32 draws start from 1
// every time (so dpr32_randf(nullptr) is always 25138 * 2^-29) and the dpr64
// draws from 0. dpr32_randnf is Box-Muller on two dpr32 uniforms, like randnf.
// Everything here runs on the host and in device code.
#pragma once

#include <cmath>

#include "math/kelcumath.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace random {
namespace lcg {

static_assert(sizeof(long) == 8, "the 64-bit generator needs a 64-bit long");

constexpr int dpr32_mult = 25137;
constexpr int dpr32_mod = 536870912;  // 2^29
constexpr long random_dpr64_mult = 1201633;
constexpr long random_dpr64_mod = 4294967295;  // 2^32 - 1

RUVIDEZ_HD inline void dpr32_nextseed(int* seed) {
  if (seed == nullptr) return;
  const int t = static_cast<int>(static_cast<unsigned int>(*seed) * static_cast<unsigned int>(dpr32_mult) + 1u);
  int r = t % dpr32_mod;
  if (r < 0) r += dpr32_mod;
  *seed = r;
}

RUVIDEZ_HD inline float dpr32_randf(int* seed) {
  int v = seed != nullptr ? *seed : 1;
  dpr32_nextseed(&v);
  if (seed != nullptr) *seed = v;
  return static_cast<float>(v) * 0x1p-29f;
}

RUVIDEZ_HD inline float dpr32_randnf(int* seed) {
  int v = seed != nullptr ? *seed : 1;
  const float a = dpr32_randf(&v);
  const float b = dpr32_randf(&v);
  if (seed != nullptr) *seed = v;
  return ::cosf(b * (2.0f * pif)) * ::sqrtf(::logf(a) * -2.0f);
}

RUVIDEZ_HD inline void dpr64_nextseed(long* seed) {
  if (seed == nullptr) return;
  const long t =
      static_cast<long>(static_cast<unsigned long>(*seed) * static_cast<unsigned long>(random_dpr64_mult) + 1ul);
  long r = t % random_dpr64_mod;
  if (r < 0) r += random_dpr64_mod;
  *seed = r;
}

RUVIDEZ_HD inline double dpr64_randd(long* seed) {
  long v = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&v);
  if (seed != nullptr) *seed = v;
  return static_cast<double>(v) / 4294967294.0;
}

RUVIDEZ_HD inline float dpr64_randf(long* seed) {
  long v = seed != nullptr ? *seed : 0;
  dpr64_nextseed(&v);
  if (seed != nullptr) *seed = v;
  return static_cast<float>(v) * 0x1p-32f;
}

// Self-check entry points of the two generators, kept for callers of the
// interface; they have no checks to run and print nothing.
void test_dprg32();
void test_dprg64();

}  // namespace lcg
}  // namespace random
}  // namespace ruvidez
