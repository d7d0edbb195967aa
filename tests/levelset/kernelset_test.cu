// The dispatch of the mesher's kernels: a pass split over many launches gives
// the slots and triangles of one launch over the whole grid, and of the host
// engine, bit for bit; the slots are cleared before the first launch; a pass
// makes exactly its ceil(T / cells per launch) launches and stops at the
// first one that fails; and the launch size the passes use on real grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/bytes.hpp"
#include "support/device_vector.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/kelcu_launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using ruvidez_test::same_bytes;
using ruvidez_test::sentinel;

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;
using ruvidez_test::grid;

// A scope whose passes run with the given cells per launch (0: the estimate)
// and, on the host backend, with the engine on or off.
struct dispatch_scope {
  long previous_cells;
  bool previous_engine;
  dispatch_scope(long cells, bool engine)
      : previous_cells(set_cells_per_launch(cells)), previous_engine(set_accelerated_kernels(engine)) {}
  ~dispatch_scope() {
    set_cells_per_launch(previous_cells);
    set_accelerated_kernels(previous_engine);
  }
};

using ruvidez_test::device_vector;

struct pass_outputs {
  std::vector<float> areas;
  std::vector<int> counts;
  std::vector<float> triangles;
};

// The three kernels' outputs, each computed by its runner on slots that
// start as garbage; the fill gets the offsets of the counts.
template <class Area, class Count, class Fill>
pass_outputs outputs_of(const mt_launch_shape& s, Area area, Count count, Fill fill) {
  pass_outputs r;
  device_vector<float> areas(std::vector<float>(s.total, sentinel()));
  area(areas.ptr);
  r.areas = areas.read();
  device_vector<int> counts(std::vector<int>(s.total, -7));
  count(counts.ptr);
  r.counts = counts.read();
  std::vector<long> offsets(s.total);
  long total = 0;
  for (int t = 0; t < s.total; ++t) {
    offsets[t] = 9 * total;
    total += r.counts[t];
  }
  device_vector<long> devoffsets(offsets);
  device_vector<float> triangles(std::vector<float>(9 * total + 9, sentinel()));
  fill(devoffsets.ptr, triangles.ptr);
  r.triangles = triangles.read();
  return r;
}

// Through the dispatch.
pass_outputs dispatched(const mt_kernel_set& kernels, const marchingtet_pars& p, const mt_launch_shape& s) {
  return outputs_of(
      s, [&](float* areas) { EXPECT_EQ(mt_run_area(kernels, p, s, areas), cudaSuccess); },
      [&](int* counts) { EXPECT_EQ(mt_run_count(kernels, p, s, counts), cudaSuccess); },
      [&](long* offsets, float* triangles) { EXPECT_EQ(mt_run_fill(kernels, p, s, offsets, triangles), cudaSuccess); });
}

// From one launch of each whole-grid kernel.
pass_outputs one_launch(bool fast, const marchingtet_pars& p, const mt_launch_shape& s) {
  auto launched = [](cudaError_t err) { EXPECT_EQ(err, cudaSuccess); };
  return outputs_of(
      s,
      [&](float* areas) {
        launched(ruvidez::launch_checked(fast ? marchingtets_gpu_areacount_fastpower : marchingtets_gpu_areacount,
                                         s.nblocks, s.nthreads)(p, areas));
      },
      [&](int* counts) {
        launched(ruvidez::launch_checked(fast ? marchingtets_gpu_tricount_fastpower : marchingtets_gpu_tricount,
                                         s.nblocks, s.nthreads)(p, counts));
      },
      [&](long* offsets, float* triangles) {
        launched(ruvidez::launch_checked(fast ? marchingtets_gpu_meshfill_fastpower : marchingtets_gpu_meshfill,
                                         s.nblocks, s.nthreads)(p, offsets, triangles));
      });
}

const cuvec3f lo(-1.2f, -1.2f, -1.2f);
const cuvec3f hi(1.2f, 1.2f, 1.2f);

TEST(SplitLaunches, SlotsAndTrianglesAreThoseOfOneLaunchAndOfTheEngine) {
  RUVIDEZ_REQUIRE_DEVICE();
  struct split_case {
    const char* what;
    marchingtet_pars pars;
    std::vector<long> cells_per_launch;  // besides the estimate (one launch here)
  };
  // 315 cells on one block (stride 256); 4420 cells on two blocks (stride 512), where
  // ranges start inside, at and across the rounds of the grid-stride walk.
  const split_case cases[] = {
      {"9 x 7 x 5, the origin a corner", grid(lo, hi, 9, 7, 5, 6, 2.0f), {1, 7, 255, 256, 257}},
      {"20 x 13 x 17", grid(lo, hi, 20, 13, 17, 8, 2.0f), {97, 511, 512, 513, 1541, 4419}},
      {"sphere, 17 x 19 x 23", grid(lo, hi, 17, 19, 23, 0, 1.0f), {1000, 3000}},
  };
  for (const bool fast : {false, true}) {
    const mt_kernel_set& kernels = fast ? mt_fastpower_kernels() : mt_standard_kernels();
    for (const split_case& c : cases) {
      mt_launch_shape s{};
      ASSERT_TRUE(mt_launch_shape_for(c.pars, &s)) << c.what;
      EXPECT_GE(mt_cells_per_launch(c.pars), s.cells) << c.what << ": the estimate splits nothing here";
      const pass_outputs want = one_launch(fast, c.pars, s);
      EXPECT_GT(want.triangles.size(), 9u) << c.what;
      std::vector<long> sizes = c.cells_per_launch;
      sizes.push_back(0);
      for (const long cells : sizes) {
        const std::string label = std::string(c.what) + (fast ? ", fast power" : "") + ", " +
                                  (cells == 0 ? std::string("one launch") : std::to_string(cells) + " cells a launch");
        const dispatch_scope scope(cells, false);
        const pass_outputs got = dispatched(kernels, c.pars, s);
        EXPECT_TRUE(same_bytes(got.areas, want.areas)) << label;
        EXPECT_TRUE(same_bytes(got.counts, want.counts)) << label;
        EXPECT_TRUE(same_bytes(got.triangles, want.triangles)) << label;
      }
#if defined(RUVIDEZ_BACKEND_HOST)
      const dispatch_scope engine(0, true);
      const pass_outputs got = dispatched(kernels, c.pars, s);
      EXPECT_TRUE(same_bytes(got.areas, want.areas)) << c.what << ": engine";
      EXPECT_TRUE(same_bytes(got.counts, want.counts)) << c.what << ": engine";
      EXPECT_TRUE(same_bytes(got.triangles, want.triangles)) << c.what << ": engine";
#endif
    }
  }
}

TEST(SplitLaunches, TheEstimateSplitsTheLargeRowsOfTheTableIntoShortLaunches) {
  // At most 1.6e9 point-steps a launch (about 100 ms on a mid-range GPU at
  // worst): a cell costs 15 * (niter + 1) of them.
  struct launch_case {
    int n, niter;
    long launches;
  };
  const launch_case cases[] = {{32, 32, 1}, {128, 64, 2}, {256, 32, 6}, {512, 32, 42}, {512, 256, 324}, {64, 0, 1}};
  for (const launch_case& c : cases) {
    const marchingtet_pars p = grid(lo, hi, c.n, c.n, c.n, c.niter, 2.0f);
    const long cells = mt_cells_per_launch(p);
    const long total = static_cast<long>(c.n) * c.n * c.n;
    EXPECT_LE(15.0 * (c.niter + 1) * static_cast<double>(cells), 1.6e9) << c.n << "^3, niter " << c.niter;
    EXPECT_EQ((total + cells - 1) / cells, c.launches) << c.n << "^3, niter " << c.niter;
  }
  EXPECT_EQ(mt_cells_per_launch(grid(lo, hi, 4, 4, 4, 2000000000, 2.0f)), 1) << "never fewer than one cell";
}

#if defined(RUVIDEZ_BACKEND_HOST)

RUVIDEZ_KERNEL void nothing_kf() {}

// The stand-in's injected kernel faults (not sticky: the context survives).
class SplitLaunchFaults : public ::testing::Test {
 protected:
  void TearDown() override { cuda_standin::clear_fault_injection(); }
};

TEST_F(SplitLaunchFaults, APassMakesItsLaunchesAndStopsAtTheFirstFailure) {
  const marchingtet_pars p = grid(lo, hi, 20, 13, 17, 8, 2.0f);  // 4420 cells
  mt_launch_shape s{};
  ASSERT_TRUE(mt_launch_shape_for(p, &s));
  const dispatch_scope scope(1000, false);  // five launches
  for (int k = 1; k <= 6; ++k) {
    cuda_standin::fail_kernel(k, false);
    device_vector<float> areas(std::vector<float>(s.total, sentinel()));
    const cudaError_t err = mt_run_area(mt_standard_kernels(), p, s, areas.ptr);
    const std::vector<float> slots = areas.read();
    EXPECT_EQ(err, k <= 5 ? cudaErrorLaunchOutOfResources : cudaSuccess) << "fault at launch " << k;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "nothing left pending";
    for (float a : slots) ASSERT_FALSE(std::isnan(a)) << "a slot kept its old value; fault at launch " << k;
    // Only a hook armed past the pass's five launches is left for the next one.
    ruvidez::launch(nothing_kf, 1, 1)();
    EXPECT_EQ(cudaGetLastError(), k == 6 ? cudaErrorLaunchOutOfResources : cudaSuccess) << k;
    cuda_standin::clear_fault_injection();
  }
}

#endif  // RUVIDEZ_BACKEND_HOST

}  // namespace
