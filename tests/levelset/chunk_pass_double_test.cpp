// The chunk pass in double precision: its cells hold the double field's
// values (mt_evaluate_points_double, the host engine's double lanes where the
// machine has them, at the double cell's points), and its exact sum is that
// of their double triangle areas, for every chunking, with the engine on and
// off and in launches of a few cells, on boxes symmetric in x (where the engine
// takes mirror images) and not; the engine takes the pass on exactly
// the instruction sets with double lanes, with the kernels' bits; on a sphere (no iteration) it lies
// near the float pass and the analytic area, closer to the float pass than
// the float pass's own rounding, but is not its bits. A double cell's
// corners, cut points and areas carry what a float cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "levelset/chunk_pass.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/point_values.hpp"
#include "support/chunks.hpp"
#include "support/grids.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "support/host_isas.hpp"
#endif

namespace {

using ruvidez::exact_double_sum;
using namespace ruvidez::fractallevelset;

using ruvidez_test::engine_switch;
using ruvidez_test::launch_size;

// Every cell with mtgetcube in double, valued by the double field at its 15
// points (one list for the whole grid), its areas summed: the reference.
mt_chunk_result_double double_field_walk(const marchingtet_pars& p, mt_power_map map) {
  const long cells = static_cast<long>(p.nx) * p.ny * p.nz;
  std::vector<double> xyz;
  xyz.reserve(static_cast<size_t>(cells) * 45);
  mtcube_of<double> cube;
  for (long I = 0; I < cells; ++I) {
    mtgetcube(p, I, cube);
    for (int i = 0; i < 15; ++i) {
      const ruvidez::cuvec3 q = cube.get_point(i);
      xyz.insert(xyz.end(), {q.x, q.y, q.z});
    }
  }
  std::vector<double> values(static_cast<size_t>(cells) * 15);
  const mt_double_functionpars fp = {p.fpars.niter, p.fpars.level, p.fpars.bailout};
  EXPECT_EQ(mt_evaluate_points_double(fp, map, xyz.data(), values.data(), cells * 15), ruvidez::kelcu_success);
  mt_chunk_result_double r;
  mt_chunk_counts counts;
  for (long I = 0; I < cells; ++I) {
    mtgetcube(p, I, cube);
    for (int i = 0; i < 15; ++i) cube.fvals[i] = values[static_cast<size_t>(I * 15 + i)];
    mt_add_cell_areas(cube, r.area, counts);
  }
  r.triangles = counts.triangles;
  r.cut_cells = counts.cut_cells;
  return r;
}

mt_chunk_result_double in_chunks(const marchingtet_pars& p, const mt_kernel_set& set, long planes) {
  return ruvidez_test::in_chunks<mt_chunk_result_double>(p, set, planes);
}

TEST(DoubleChunkPass, EveryChunkingAndBothEnginesGiveTheDoubleFieldsExactSum) {
  RUVIDEZ_REQUIRE_DEVICE();
  // symmetric: a box symmetric in x, whose right-half columns the engine takes from their mirror images.
  struct grid_case {
    const char* what;
    marchingtet_pars pars;
    mt_power_map map;
    bool symmetric;
  };
  const grid_case cases[] = {
      {"the table's box", ruvidez_test::experiment_grid(20, 20, 20, 8), mt_power_map::standard, true},
      {"unequal counts, an offset box", ruvidez_test::grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 17, 23, 13, 12),
       mt_power_map::standard, false},
      {"symmetric in x only, an odd count",
       ruvidez_test::grid({-1.1f, -0.7f, -1.3f}, {1.1f, 1.3f, 0.5f}, 17, 23, 13, 12), mt_power_map::standard, true},
      {"the fast power map", ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 18, 16, 21, 8),
       mt_power_map::fast, true},
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(RUVIDEZ_BACKEND_HOST)
    const long mirrored_before = host_engine::counters().mirrored;
#endif
    const mt_kernel_set& set = c.map == mt_power_map::fast ? mt_fastpower_kernels() : mt_standard_kernels();
    const mt_chunk_result_double want = double_field_walk(c.pars, c.map);
    ASSERT_GT(want.triangles, 1000);
    ASSERT_LT(want.cut_cells, want.triangles);
    for (bool engine : {true, false}) {
      engine_switch on(engine);
      for (long cells_a_launch : {0L, 1000L}) {
        const launch_size launches(cells_a_launch);
        for (long planes : {1L, 5L, static_cast<long>(c.pars.nz)}) {
          const mt_chunk_result_double got = in_chunks(c.pars, set, planes);
          EXPECT_TRUE(ruvidez::exact_double_sum_equal(got.area, want.area))
              << "engine " << engine << ", launches of " << cells_a_launch << ", planes " << planes << ": "
              << ruvidez::exact_double_sum_to_double(got.area) << " against "
              << ruvidez::exact_double_sum_to_double(want.area);
          EXPECT_EQ(got.triangles, want.triangles);
          EXPECT_EQ(got.cut_cells, want.cut_cells);
        }
      }
    }
#if defined(RUVIDEZ_BACKEND_HOST)
    // Only the engine mirrors, and only where it takes the pass.
    const long mirrored = host_engine::counters().mirrored - mirrored_before;
    if (c.symmetric && host_engine::have_double_lanes()) {
      EXPECT_GT(mirrored, 0);
    } else {
      EXPECT_EQ(mirrored, 0);
    }
#endif
    // The float pass of the same grid: near, as float noise moves the fractal's mesh, but another computation.
    mt_chunk_result single;
    ASSERT_EQ(mt_chunk_pass(c.pars, set, 0, c.pars.nz, &single), ruvidez::kelcu_success) << single.error;
    const double area = ruvidez::exact_double_sum_to_double(want.area);
    EXPECT_NEAR(ruvidez::exact_sum_to_double(single.area), area, 0.02 * area);
    EXPECT_NE(ruvidez::exact_sum_to_double(single.area), area);
  }
}

TEST(DoubleChunkPass, TheEngineTakesThePassWhereTheInstructionSetHasDoubleLanes) {
  RUVIDEZ_REQUIRE_DEVICE();
#if defined(RUVIDEZ_BACKEND_HOST)
  const marchingtet_pars p = ruvidez_test::grid({-1.1f, -1.2f, -0.9f}, {1.3f, 1.1f, 1.2f}, 14, 12, 11, 8);
  const int niters[2] = {4, 8};
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    SCOPED_TRACE(ruvidez::devmath::host_isa_name(isa));
    for (const mt_power_map map : {mt_power_map::standard, mt_power_map::fast}) {
      const mt_kernel_set& set = map == mt_power_map::fast ? mt_fastpower_kernels() : mt_standard_kernels();
      exact_double_sum areas[2];
      mt_chunk_counts counts[2];
      const engine_switch engine(true);
      const bool taken = mt_engine_chunk(set, p, niters, 2, 0, p.nz, areas, counts);
      EXPECT_EQ(taken, isa == ruvidez::devmath::host_isa::avx512);
      for (int t = 0; t < 2 && taken; ++t) {
        marchingtet_pars at = p;
        at.fpars.niter = niters[t];
        const mt_chunk_result_double want = double_field_walk(at, map);
        EXPECT_TRUE(ruvidez::exact_double_sum_equal(areas[t], want.area)) << "niter " << niters[t];
        EXPECT_EQ(counts[t].triangles, want.triangles);
        EXPECT_EQ(counts[t].cut_cells, want.cut_cells);
      }
    }
  }
#endif
}

TEST(DoubleChunkPass, ASphereLiesNearTheFloatPassAndTheAnalyticArea) {
  RUVIDEZ_REQUIRE_DEVICE();
  // No iteration: the field is |p| - 2, the sphere of radius 2, inside the box.
  const marchingtet_pars p = ruvidez_test::grid({-2.5f, -2.5f, -2.5f}, {2.5f, 2.5f, 2.5f}, 24, 24, 24, 0);
  mt_chunk_result single;
  mt_chunk_result_double twice;
  ASSERT_EQ(mt_chunk_pass(p, mt_standard_kernels(), 0, p.nz, &single), ruvidez::kelcu_success) << single.error;
  const int niter = 0;
  ASSERT_EQ(mt_chunk_pass_niters(p, mt_standard_kernels(), &niter, 1, 0, p.nz, &twice), ruvidez::kelcu_success)
      << twice.error;
  const double f = ruvidez::exact_sum_to_double(single.area);
  const double d = ruvidez::exact_double_sum_to_double(twice.area);
  const double sphere = 16.0 * M_PI;
  EXPECT_NEAR(d, sphere, 0.01 * sphere);
  // Each float area is rounded to 24 bits; the double one carries the
  // discretisation's area to far more, so the two differ, but by float
  // rounding only (about 2^-24 relative a triangle, most of it cancelling).
  EXPECT_NE(f, d);
  EXPECT_NEAR(f, d, 1e-5 * d);
  EXPECT_EQ(twice.triangles, single.triangles);
  EXPECT_EQ(twice.cut_cells, single.cut_cells);
}

TEST(DoubleChunkPass, ADoubleCellsCornersCutsAndAreasHoldWhatAFloatCannot) {
  // Corners: the float box's corners taken exactly, the cell size and the
  // line lower + m*h formed in double (2.4f / 3 is no float's width).
  const marchingtet_pars p = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 3, 3, 3, 0);
  mtcube_of<double> cube;
  mtgetcube(p, 1, cube);  // cell (1, 0, 0)
  const double lower = static_cast<double>(-1.2f);
  const double h = (static_cast<double>(1.2f) - lower) / 3.0;
  EXPECT_EQ(cube.corner0.x, lower + h);
  EXPECT_EQ(cube.corner1.x, lower + 2.0 * h);
  EXPECT_NE(cube.corner0.x, static_cast<double>(static_cast<float>(lower + h)));
  EXPECT_EQ(cube.corner0.y, lower);

  // A cut a third of the way: 1/3 in double, not in float.
  const ruvidez::cuvec3 cut = mt_cut_point(ruvidez::cuvec3(0.0, 0.0, 0.0), ruvidez::cuvec3(1.0, 0.0, 0.0), -1.0, 2.0);
  EXPECT_EQ(cut.x, 1.0 / 3.0);
  // A right triangle of legs 1 and 1 + 2^-40: its area is a double, 24 bits too long for a float.
  triangle_of<double> t;
  t.p[0] = ruvidez::cuvec3(0.0, 0.0, 0.0);
  t.p[1] = ruvidez::cuvec3(1.0, 0.0, 0.0);
  t.p[2] = ruvidez::cuvec3(0.0, 1.0 + 0x1p-40, 0.0);
  EXPECT_EQ(t.area(), 0.5 + 0x1p-41);
}

}  // namespace
