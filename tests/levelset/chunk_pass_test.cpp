// The chunk pass: on a table of grids and both power maps, the exact sum of
// every chunking (one plane, a few, the whole grid, merged in any order) is
// the same bytes as a plain walk over the cells with mtgetcube and the scalar
// level-set function; the host engine and the kernels agree; bad chunks are
// refused with a reason; the progress observer hears of every chunk; a chunk
// computed for several iteration counts at once gives each count's own bytes.
// The cut cells (cells with at least one triangle) are held to a count of
// their own in the plain walk, and to the same exactness as the sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "levelset/chunk_pass.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/progress.hpp"
#include "support/chunks.hpp"
#include "support/grids.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

namespace {

using ruvidez::cuvec3f;
using ruvidez::exact_float_sum;
using namespace ruvidez::fractallevelset;

using ruvidez_test::engine_switch;
using ruvidez_test::launch_size;

// Every cell, one after another, with the scalar function: the reference.
// Its cut cells are counted here, apart from mt_add_cell_areas.
mt_chunk_result plain_walk(marchingtet_pars p, bool fast) {
  mt_chunk_result r;
  mt_chunk_counts counts;
  mtcube cube;
  const long cells = static_cast<long>(p.nx) * p.ny * p.nz;
  for (long I = 0; I < cells; ++I) {
    mtgetcube(p, I, cube);
    if (fast) {
      mt_eval_function_fastpower(cube, p.fpars);
    } else {
      cube.eval_function(p.fpars);
    }
    mt_add_cell_areas(cube, r.area, counts);
    int made = 0;
    cube.for_each_triangle([&](const triangle&, const triangle&, int n) { made += n; });
    if (made > 0) ++r.cut_cells;
  }
  r.triangles = counts.triangles;
  return r;
}

// What the progress observer hears while a scope runs.
struct heard_progress {
  std::vector<long> done;
  long total = 0;
  mt_progress_observer previous;
  heard_progress() {
    mt_progress_observer mine;
    mine.report = [](void* self, long d, long t) {
      static_cast<heard_progress*>(self)->done.push_back(d);
      static_cast<heard_progress*>(self)->total = t;
      return true;
    };
    mine.context = this;
    previous = mt_set_progress_observer(mine);
  }
  ~heard_progress() { mt_set_progress_observer(previous); }
};

mt_chunk_result in_chunks(const marchingtet_pars& p, const mt_kernel_set& set, long planes) {
  return ruvidez_test::in_chunks<mt_chunk_result>(p, set, planes);
}

TEST(ChunkPass, EveryChunkingAndBothEnginesGiveThePlainWalksExactSum) {
  RUVIDEZ_REQUIRE_DEVICE();
  struct grid_case {
    const char* what;
    marchingtet_pars pars;
    bool fast;
  };
  const grid_case cases[] = {
      {"the table's box", ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 32, 32, 32, 8), false},
      {"unequal counts, an offset box", ruvidez_test::grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 23, 31, 17, 16),
       false},
      {"the fast power map", ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 20, 28, 8), true},
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(c.what);
    const mt_kernel_set& set = c.fast ? mt_fastpower_kernels() : mt_standard_kernels();
    const mt_chunk_result walk = plain_walk(c.pars, c.fast);
    ASSERT_GT(walk.triangles, 1000);
    // A cell's 24 tetrahedra make at most two triangles each.
    ASSERT_GE(walk.cut_cells, walk.triangles / 48);
    ASSERT_LT(walk.cut_cells, walk.triangles);
    // Where kernels round as the host does, the host's plain walk is the sum
    // itself. A GPU evaluates the field with its own math library, and the
    // fractal amplifies the difference: there every chunking must give the
    // bits of the kernels' pass in one chunk, and that sum lies near the walk's.
    mt_chunk_result want = walk;
    if (!ruvidez_test::kernels_round_as_the_host) {
      want = in_chunks(c.pars, set, c.pars.nz);
      const double device = ruvidez::exact_sum_to_double(want.area);
      const double host = ruvidez::exact_sum_to_double(walk.area);
      EXPECT_NEAR(device, host, 0.01 * host);
      EXPECT_NEAR(static_cast<double>(want.triangles), static_cast<double>(walk.triangles), 0.01 * walk.triangles);
    }
    for (bool engine : {true, false}) {
      engine_switch on(engine);
      // The kernels run a chunk in launches of 1000 cells, each thread carrying its slot.
      const launch_size launches(engine ? 0 : 1000);
      // The kernels (one GPU thread after another on the stand-in) on two chunkings.
      const std::vector<long> chunkings = engine ? std::vector<long>{1L, 3L, 7L, static_cast<long>(c.pars.nz)}
                                                 : std::vector<long>{3L, static_cast<long>(c.pars.nz)};
      for (long planes : chunkings) {
        heard_progress heard;
        const mt_chunk_result got = in_chunks(c.pars, set, planes);
        EXPECT_TRUE(ruvidez::exact_sum_equal(got.area, want.area)) << "engine " << engine << ", planes " << planes;
        EXPECT_EQ(got.triangles, want.triangles);
        EXPECT_EQ(got.cut_cells, want.cut_cells) << "engine " << engine << ", planes " << planes;
        // Chunk 0, run last, is done: all its cells.
        const long chunk_cells = std::min<long>(planes, c.pars.nz) * c.pars.nx * c.pars.ny;
        ASSERT_FALSE(heard.done.empty());
        EXPECT_EQ(heard.done.back(), chunk_cells);
        EXPECT_EQ(heard.total, chunk_cells);
      }
    }
    // The area pass's single-precision running sum is close to the exact sum, but not it.
    float area = 0.0f;
    ASSERT_EQ(mt_area_pass(c.pars, set, &area), ruvidez::kelcu_success);
    const double exact = ruvidez::exact_sum_to_double(want.area);
    EXPECT_NEAR(area, exact, exact * 1e-5);
  }
}

// A chunk computed for several iteration counts at once gives each count the
// bytes of a pass of its own, on the engine (one orbit per sample, read at
// every count) and on the kernels (one pass per count).
TEST(ChunkPass, SeveralIterationCountsAtOnceGiveEachCountsOwnPass) {
  RUVIDEZ_REQUIRE_DEVICE();
  struct counts_case {
    marchingtet_pars pars;
    bool fast;
    std::vector<int> niters;
    long k0, k1;
  };
  const counts_case cases[] = {
      {ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 32, 32, 32), false, {0, 1, 4, 8, 32}, 0, 32},
      {ruvidez_test::grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 23, 31, 17), false, {3, 16, 64}, 5, 12},
      {ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 20, 28), true, {2, 8, 9}, 3, 28},
      // Four counts, as the survey's table has: one sign word's sets four at a time.
      {ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 20, 22, 18), false, {2, 4, 8, 16}, 0, 18},
      // More counts than the engine's sign words of one sample cover (16).
      {ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 20, 18, 16),
       false,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40},
       0,
       16},
  };
  for (const counts_case& c : cases) {
    const mt_kernel_set& set = c.fast ? mt_fastpower_kernels() : mt_standard_kernels();
    const int count = static_cast<int>(c.niters.size());
    // Each count's own pass, once: its exact sum is the same bits on either
    // engine (EveryChunkingAndBothEnginesGiveThePlainWalksExactSum), so both
    // engines' shared passes are held to it.
    std::vector<mt_chunk_result> want(c.niters.size());
    for (int t = 0; t < count; ++t) {
      marchingtet_pars one = c.pars;
      one.fpars.niter = c.niters[static_cast<size_t>(t)];
      ASSERT_EQ(mt_chunk_pass(one, set, c.k0, c.k1, &want[static_cast<size_t>(t)]), ruvidez::kelcu_success)
          << want[static_cast<size_t>(t)].error;
    }
    for (bool engine : {true, false}) {
      engine_switch on(engine);
      std::vector<mt_chunk_result> got(c.niters.size());
      heard_progress heard;
      ASSERT_EQ(mt_chunk_pass_niters(c.pars, set, c.niters.data(), count, c.k0, c.k1, got.data()),
                ruvidez::kelcu_success)
          << got[0].error;
      EXPECT_EQ(heard.done.back(), (c.k1 - c.k0) * c.pars.nx * c.pars.ny);
      for (size_t t = 0; t < c.niters.size(); ++t) {
        EXPECT_TRUE(ruvidez::exact_sum_equal(got[t].area, want[t].area))
            << "engine " << engine << ", niter " << c.niters[t];
        EXPECT_EQ(got[t].triangles, want[t].triangles);
        EXPECT_EQ(got[t].cut_cells, want[t].cut_cells) << "engine " << engine << ", niter " << c.niters[t];
      }
      if (!ruvidez_test::kernels_round_as_the_host) break;  // the engine exists on the host backend only
    }
  }
  // Counts that do not increase are refused, each result saying why.
  const marchingtet_pars p = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 8, 8);
  for (const std::vector<int>& bad : {std::vector<int>{8, 4}, std::vector<int>{4, 4}}) {
    std::vector<mt_chunk_result> r(2);
    EXPECT_EQ(mt_chunk_pass_niters(p, mt_standard_kernels(), bad.data(), 2, 0, 8, r.data()), ruvidez::kelcu_failure);
    EXPECT_NE(std::string(r[0].error).find("increase"), std::string::npos) << r[0].error;
    EXPECT_STREQ(r[1].error, r[0].error);
  }
}

TEST(ChunkPass, RefusesChunksOutsideTheGridWithAReason) {
  const marchingtet_pars ok = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 8, 8);
  marchingtet_pars no_cells = ok;
  no_cells.ny = 0;
  marchingtet_pars wide = ok;  // nx*ny beyond a 32-bit int
  wide.nx = 50000;
  wide.ny = 50000;
  struct bad_case {
    marchingtet_pars pars;
    long k0, k1;
  };
  marchingtet_pars escaping = ok;  // iterates whose eighth power overflows: a NaN area
  escaping.fpars.bailout = 1000.0f;
  const bad_case cases[] = {{ok, -1, 2},      {ok, 3, 3},   {ok, 5, 2},      {ok, 0, 9},
                            {no_cells, 0, 1}, {wide, 0, 1}, {escaping, 0, 8}};
  for (const bad_case& c : cases) {
    mt_chunk_result r;
    EXPECT_EQ(mt_chunk_pass(c.pars, mt_standard_kernels(), c.k0, c.k1, &r), ruvidez::kelcu_failure)
        << c.k0 << ".." << c.k1;
    EXPECT_GT(std::strlen(r.error), 10u);
    EXPECT_EQ(r.triangles, 0);
    EXPECT_EQ(r.cut_cells, 0);
  }
}

}  // namespace
