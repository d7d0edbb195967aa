// The host math's instruction sets agree bit for bit within their family:
// those without fused multiply-adds (SSE2, AdvSIMD without FMA, portable)
// with each other, those with (AVX2, AdvSIMD) with each other. Each family's
// results over fixed sweeps are digested and compared with the digest that
// x86-64 records for it (SSE2 and AVX2), so that another architecture's sets
// (aarch64 under the cross build) are checked against x86-64's, not only
// against each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "math/device_math.hpp"
#include "support/host_isas.hpp"

namespace {

using ruvidez::devmath::host_isa;

// FNV-1a over the bits of every result.
struct digest {
  uint64_t h = 1469598103934665603ull;
  void add(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    for (int b = 0; b < 4; ++b) {
      h ^= (u >> (8 * b)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
};

// The sweeps: the arguments the fractal iteration passes and beyond, with the special values.
uint64_t devmath_digest() {
  namespace dm = ruvidez::devmath;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  digest d;
  for (int i = -20000; i <= 20000; ++i) d.add(dm::acosf(static_cast<float>(i) / 20000.0f));
  for (const float x : {-1.0000001f, 1.0000001f, inf, -inf, nan, -0.0f}) d.add(dm::acosf(x));
  for (int i = -100; i <= 100; ++i) {
    for (int j = -100; j <= 100; ++j) d.add(dm::atan2f(static_cast<float>(i) * 0.013f, static_cast<float>(j) * 0.017f));
  }
  for (const float y : {0.0f, -0.0f, 1e-30f, inf, nan}) {
    for (const float x : {0.0f, -0.0f, -1.0f, 1.0f, -inf, inf, nan}) d.add(dm::atan2f(y, x));
  }
  for (int i = -60000; i <= 60000; ++i) {
    float s, c;
    dm::sincosf(static_cast<float>(i) * 0.00053f, &s, &c);
    d.add(s);
    d.add(c);
  }
  for (const float x : {30.0f, 100.0f, 124.99999f, 125.0f, 3e3f, 1e6f, 3e38f, inf, nan}) {
    d.add(dm::sinf(x));
    d.add(dm::cosf(x));
  }
  for (int i = 0; i <= 20000; ++i) d.add(dm::powf(static_cast<float>(i) * 0.0007f, 8.0f));
  for (const float x : {0.0f, 1e-6f, 12.0f, 3e5f, inf, nan}) d.add(dm::powf(x, 8.0f));
  for (int i = 1; i <= 200; ++i) {
    for (const float y : {0.5f, -1.25f, 3.0f, 7.9f}) d.add(dm::powf(static_cast<float>(i) * 0.05f, y));
  }
  return d.h;
}

// x86-64's digests: SSE2 (no fused multiply-add) and AVX2 (with).
constexpr uint64_t digest_without_fma = 0x723a1d2cb3a4f52aull;
constexpr uint64_t digest_with_fma = 0xcf840e1b900d4c94ull;

TEST(HostDevmathFamilies, EverySetGivesItsFamilysBits) {
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    const uint64_t got = devmath_digest();
    const uint64_t want = ruvidez_test::fuses(isa) ? digest_with_fma : digest_without_fma;
    EXPECT_EQ(got, want) << ruvidez::devmath::host_isa_name(isa) << ": 0x" << std::hex << got;
  }
}

}  // namespace
