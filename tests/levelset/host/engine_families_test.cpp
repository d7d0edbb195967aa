// The host engine's results on each instruction set of the host math equal
// its family's (sets without fused multiply-adds: SSE2, AdvSIMD without FMA,
// portable; with them: AVX2, AdvSIMD), recorded here from x86-64: the area
// pass's float and a digest of the mesh pass's triangle buffer, for both
// power maps. On x86-64 this holds the portable set to SSE2's bits; in the
// aarch64 cross build it holds AdvSIMD to x86-64's bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/point_values.hpp"
#include "support/bytes.hpp"
#include "support/grids.hpp"
#include "support/host_isas.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez_test::bits;

using ruvidez::cuvec3f;
using ruvidez::devmath::host_isa;
using namespace ruvidez::fractallevelset;

struct pass_bits {
  uint32_t area;
  uint32_t fast_area;
  uint64_t mesh;  // FNV-1a of the triangle buffer's bytes
  uint64_t fast_mesh;
};

uint64_t digest(const bagoftriangles& bag) {
  uint64_t h = 1469598103934665603ull;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bag.trianglebuffer.data);
  const size_t n = static_cast<size_t>(bag.trianglebuffer.length) * sizeof(float);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

pass_bits run_passes(const marchingtet_pars& p) {
  pass_bits r{};
  ruvidez_test::capture_stdout([&] {
    float area = 0.0f;
    EXPECT_EQ(marchingtets_area_gpu_checked(p, &area), ruvidez::kelcu_success);
    r.area = bits(area);
    EXPECT_EQ(marchingtets_area_gpu_checked_fastpower(p, &area), ruvidez::kelcu_success);
    r.fast_area = bits(area);
    bagoftriangles bag;
    EXPECT_EQ(marchingtets_gpu_checked(p, &bag), ruvidez::kelcu_success);
    r.mesh = digest(bag);
    EXPECT_EQ(marchingtets_gpu_checked_fastpower(p, &bag), ruvidez::kelcu_success);
    r.fast_mesh = digest(bag);
  });
  return r;
}

struct family_case {
  const char* what;
  marchingtet_pars pars;
  pass_bits without_fma;  // recorded with SSE2 on x86-64
  pass_bits with_fma;     // recorded with AVX2 on x86-64
};

const family_case cases[] = {
    {"the table's box, 24^3, niter 12",
     ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 24, 24, 12, 2.0f),
     {0x41a117c1u, 0x41a123b0u, 0x4b71f72061e335fdull, 0xb0a7e5b1afe509baull},
     {0x41a117c2u, 0x41a123b0u, 0x20c579eebd7301feull, 0xb0a7e5b1afe509baull}},
    {"an offset box, 19 x 13 x 17, niter 40, level 1.5",
     ruvidez_test::grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 19, 13, 17, 40, 1.5f),
     {0x415b737du, 0x415b3aedu, 0xdd03907609f8f5adull, 0x6cbe149a8f5a12a9ull},
     {0x415b733du, 0x415b3aedu, 0xe41daa4cee22331full, 0x6cbe149a8f5a12a9ull}},
};

TEST(HostEngineFamilies, EverySetGivesItsFamilysAreasAndMeshes) {
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const family_case& c : cases) {
      const pass_bits got = run_passes(c.pars);
      const pass_bits& want = ruvidez_test::fuses(isa) ? c.with_fma : c.without_fma;
      const std::string what = std::string(c.what) + ", " + ruvidez::devmath::host_isa_name(isa);
      EXPECT_EQ(got.area, want.area) << what << std::hex << ": area 0x" << got.area;
      EXPECT_EQ(got.fast_area, want.fast_area) << what << std::hex << ": fast area 0x" << got.fast_area;
      EXPECT_EQ(got.mesh, want.mesh) << what << std::hex << ": mesh 0x" << got.mesh;
      EXPECT_EQ(got.fast_mesh, want.fast_mesh) << what << std::hex << ": fast mesh 0x" << got.fast_mesh;
    }
  }
}

// The bailout test is strict: a point whose norm is exactly the bailout
// radius is stepped, and its value is that of the next iterate, not its own
// norm minus the level. The scalar function, the lanes of
// every set, the kernel and the passes agree on it bit for bit.
TEST(HostEngineFamilies, APointOnTheBailoutSphereIsSteppedOnEveryPath) {
  struct edge_case {
    cuvec3f p;
    float bailout;
  };
  const edge_case points[] = {{{0.0f, 10.0f, 0.0f}, 10.0f},  {{6.0f, 8.0f, 0.0f}, 10.0f}, {{0.0f, 0.0f, 10.0f}, 10.0f},
                              {{0.0f, -10.0f, 0.0f}, 10.0f}, {{1.0f, 0.0f, 0.0f}, 1.0f},  {{0.0f, 0.0f, -1.0f}, 1.0f}};
  const bool was = accelerated_kernels_enabled();
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const mt_power_map map : {mt_power_map::standard, mt_power_map::fast}) {
      for (const edge_case& c : points) {
        const std::string what = std::string(ruvidez::devmath::host_isa_name(isa)) +
                                 (map == mt_power_map::fast ? " fast" : " standard") + " at (" + std::to_string(c.p.x) +
                                 ", " + std::to_string(c.p.y) + ", " + std::to_string(c.p.z) + ")";
        ASSERT_EQ(ruvidez::cuvec3f_norm(c.p), c.bailout) << what;
        main_functionpars fp{3, 2.0f, c.bailout};
        const float scalar = map == mt_power_map::fast ? main_function_fastpower(c.p, fp) : main_function(c.p, fp);
        EXPECT_NE(scalar, c.bailout - fp.level) << what << ": the point was not stepped";
        const float xyz[3] = {c.p.x, c.p.y, c.p.z};
        for (const bool accelerated : {true, false}) {
          set_accelerated_kernels(accelerated);
          float got = 0.0f;
          ASSERT_EQ(mt_evaluate_points(fp, map, xyz, &got, 1), ruvidez::kelcu_success) << what;
          EXPECT_EQ(bits(got), bits(scalar))
              << what << (accelerated ? ", lanes" : ", kernel") << ": " << got << " against " << scalar;
        }
      }
    }
    // A grid whose lattice holds points of norm exactly 10: at level 1e7
    // their sign is that of the stepped value, so a test that stopped them
    // would move the surface.
    const marchingtet_pars grid = ruvidez_test::grid({-10, -10, -10}, {10, 10, 10}, 2, 2, 2, 3, 1e7f);
    set_accelerated_kernels(false);
    const float kernels = marchingtets_area_gpu(grid);
    set_accelerated_kernels(true);
    EXPECT_EQ(bits(marchingtets_area_gpu(grid)), bits(kernels)) << ruvidez::devmath::host_isa_name(isa);
    EXPECT_GT(kernels, 0.0f);
  }
  set_accelerated_kernels(was);
}

}  // namespace
