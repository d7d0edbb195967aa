// Parts of the mesh pass: cutting the launch frame's threads into any number
// of consecutive ranges and laying the parts end to end gives the mesh
// pass's triangle buffer bit for bit, on the host engine and on launched
// kernels (split into small launches), for both power maps and grids whose
// planes are larger or smaller than the frame; bad ranges are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_part.hpp"
#include "support/grids.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

using ruvidez_test::engine_switch;
using ruvidez_test::launch_size;

// The parts of `ranges` ranges, end to end.
std::vector<float> parts_laid_end_to_end(const marchingtet_pars& p, const mt_kernel_set& kernels, int ranges) {
  const long threads = mt_mesh_frame_threads(p);
  std::vector<float> all;
  for (int r = 0; r < ranges; ++r) {
    mt_mesh_part part;
    const long t0 = mt_mesh_range_start(threads, r, ranges);
    const long t1 = mt_mesh_range_start(threads, r + 1, ranges);
    EXPECT_EQ(mt_mesh_part_pass(p, kernels, t0, t1, &part), ruvidez::kelcu_success) << part.error;
    all.insert(all.end(), part.triangles, part.triangles + 9 * part.count);
  }
  return all;
}

TEST(MeshPart, PartsEndToEndAreTheMeshPassBuffer) {
  RUVIDEZ_REQUIRE_DEVICE();
  const cuvec3f lo(-1.2f, -1.1f, -1.3f), hi(1.2f, 1.3f, 1.1f);
  struct grid_case {
    marchingtet_pars p;
    const char* what;
  };
  const grid_case grids[] = {
      {ruvidez_test::grid(lo, hi, 24, 24, 24), "planes smaller than the frame"},
      {ruvidez_test::grid(lo, hi, 33, 17, 29), "odd counts"},
      {ruvidez_test::grid(lo, hi, 64, 60, 3), "planes larger than the frame"},
  };
  for (const grid_case& g : grids) {
    for (const bool fast : {false, true}) {
      const mt_kernel_set& kernels = fast ? mt_fastpower_kernels() : mt_standard_kernels();
      bagoftriangles bag;
      ASSERT_EQ(mt_mesh_pass(g.p, &bag, kernels), ruvidez::kelcu_success);
      const std::vector<float> want(bag.trianglebuffer.data, bag.trianglebuffer.data + bag.trianglebuffer.length);
      ASSERT_GT(want.size(), 0u);
      for (const bool engine : {true, false}) {
        const engine_switch use(engine);
        const launch_size small(engine ? 0 : 700);
        for (const int ranges : {1, 2, 3, 7, 16}) {
          SCOPED_TRACE(std::string(g.what) + (fast ? ", fast map" : ", standard map") +
                       (engine ? ", host engine" : ", launched kernels") + ", " + std::to_string(ranges) + " ranges");
          const std::vector<float> got = parts_laid_end_to_end(g.p, kernels, ranges);
          ASSERT_EQ(got.size(), want.size());
          EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
        }
        if (!ruvidez_test::kernels_round_as_the_host) break;  // the engine exists on the host backend only
      }
    }
  }
}

TEST(MeshPart, RefusesRangesOutsideTheFrameAndGridsThePassRefuses) {
  const marchingtet_pars p = ruvidez_test::grid(cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), 16, 16, 16);
  const long threads = mt_mesh_frame_threads(p);
  ASSERT_GT(threads, 0);
  struct bad_case {
    long t0, t1;
  };
  for (const bad_case c : {bad_case{-1, 4}, bad_case{5, 4}, bad_case{0, threads + 1}}) {
    mt_mesh_part part;
    EXPECT_EQ(mt_mesh_part_pass(p, mt_standard_kernels(), c.t0, c.t1, &part), ruvidez::kelcu_failure);
    EXPECT_NE(part.error.find("outside the launch frame"), std::string::npos) << part.error;
    EXPECT_EQ(part.triangles, nullptr);
  }
  marchingtet_pars wide = p;
  wide.nx = wide.ny = 50000;  // nx*ny beyond a 32-bit int
  EXPECT_EQ(mt_mesh_frame_threads(wide), 0);
  mt_mesh_part part;
  EXPECT_EQ(mt_mesh_part_pass(wide, mt_standard_kernels(), 0, 1, &part), ruvidez::kelcu_failure);
  EXPECT_FALSE(part.error.empty());
  marchingtet_pars escaping = p;  // iterates whose eighth power overflows: NaN vertices
  escaping.fpars.bailout = 1000.0f;
  mt_mesh_part refused;
  EXPECT_EQ(mt_mesh_part_pass(escaping, mt_standard_kernels(), 0, threads, &refused), ruvidez::kelcu_failure);
  EXPECT_NE(refused.error.find("at most 200"), std::string::npos) << refused.error;
  EXPECT_EQ(refused.triangles, nullptr);
}

}  // namespace
