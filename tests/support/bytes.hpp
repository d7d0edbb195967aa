// Comparing results bit for bit in the tests: a float's bits, two vectors'
// bytes, and a NaN that marks what nothing wrote.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace ruvidez_test {

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// A NaN no computation produces (0x7FBADBAD): marks slots nobody wrote.
inline float sentinel() {
  const uint32_t u = 0x7FBADBADu;
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace ruvidez_test
