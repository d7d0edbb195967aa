// Stateless float hashes: one, three or four float coordinates to a
// pseudo-random float in [0, 1), usable on host and device without a
// generator state or seed.
//
// fhash1d_su takes |x| (NaN for an infinite or NaN x), reduces it modulo 10000
// and runs three rounds of d = fmod((C + d) * d, 10000) (the first with + C2),
// returning d / 10000. Every operation is single precision, rounded in the
// order written; the constants are floats and their bit patterns are part of
// the output (users compare hashes across builds):
//   M = 10000 (0x461C4000), C1 = 3678.453 (0x4565E73F), C2 = 7890.453 (0x45F693A0),
//   C3 = 8927.214 (0x460B7CDB), C4 = 3656.234 (0x456483BE), K = 1000 (0x447A0000).
// The hash is even in x. The 3-d and 4-d forms chain the 1-d hash from the last
// coordinate to the first, mixing each into K * h * h of the previous hash.
// Device builds may fuse the multiply-add of the first round, so device and
// host hashes need not agree bit for bit.
#pragma once

#include <cmath>

#include "util/host_device.hpp"

namespace ruvidez {
namespace random {
namespace fhash {

RUVIDEZ_HD inline float fhash1d_su(float x) {
  const float M = 10000.0f;
  const float C1 = 3678.453f;
  const float C2 = 7890.453f;
  const float C3 = 8927.214f;
  const float C4 = 3656.234f;
  // |x| as x*s1 - x*s2: +0 for either zero, NaN for an infinity (the zero factor meets it).
  const float s1 = x > 0.0f ? 1.0f : 0.0f;
  const float s2 = x < 0.0f ? 1.0f : 0.0f;
  float a = x * s1 - x * s2;
  a = ::fmodf(a, M);
  const float b = ::fmodf((C1 + a) * a + C2, M);
  const float c = ::fmodf((C3 + b) * b, M);
  const float d = ::fmodf((C4 + c) * c, M);
  return d / M;
}

RUVIDEZ_HD inline float fhash3d_su(float x, float y, float z) {
  const float K = 1000.0f;
  float h = fhash1d_su(z);
  h = fhash1d_su((K * h) * h + y);
  return fhash1d_su((K * h) * h + x);
}

RUVIDEZ_HD inline float fhash4d_su(float x, float y, float z, float w) {
  const float K = 1000.0f;
  float h = fhash1d_su(w);
  h = fhash1d_su((K * h) * h + z);
  h = fhash1d_su((K * h) * h + y);
  return fhash1d_su((K * h) * h + x);
}

}  // namespace fhash
}  // namespace random
}  // namespace ruvidez
