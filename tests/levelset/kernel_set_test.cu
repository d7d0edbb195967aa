// The dispatch of the mesher's kernels: a pass split over many launches gives
// the slots and triangles of one launch over the whole grid, and of the host
// engine, bit for bit; the slots are cleared before the first launch; a pass
// makes exactly its ceil(T / cells per launch) launches, each of only the
// threads its cells need, and stops at the first one that fails; the launch
// size the passes use on real grids; and a fill that finds other triangles
// than its count writes nothing past any thread's count and fails the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "levelset/detail/plane_samples.hpp"
#include "levelset/detail/threadwalk.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_part.hpp"
#include "levelset/point_values.hpp"
#include "support/bytes.hpp"
#include "support/device_vector.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/launch.hpp"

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
  std::vector<int> remaining = r.counts;
  remaining.push_back(-7);  // the fill's own slot
  device_vector<int> devremaining(remaining);
  device_vector<float> triangles(std::vector<float>(9 * total + 9, sentinel()));
  fill(devremaining.ptr, devoffsets.ptr, triangles.ptr);
  r.triangles = triangles.read();
  return r;
}

// Through the dispatch.
pass_outputs dispatched(const mt_kernel_set& kernels, const marchingtet_pars& p, const mt_launch_shape& s) {
  return outputs_of(
      s, [&](float* areas) { EXPECT_EQ(mt_run_area(kernels, p, s, areas), cudaSuccess); },
      [&](int* counts) { EXPECT_EQ(mt_run_count(kernels, p, s, counts), cudaSuccess); },
      [&](int* remaining, long* offsets, float* triangles) {
        bool matched = false;
        EXPECT_EQ(mt_run_fill(kernels, p, s, remaining, offsets, triangles, &matched), cudaSuccess);
        EXPECT_TRUE(matched);
      });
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
      [&](int*, long* offsets, float* triangles) {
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

// The values of plane k sampled by kernels, and the field at a list of points.
std::vector<float> plane_values(const marchingtet_pars& p, long k) {
  const long plane = static_cast<long>(p.nx) * p.ny;
  device_vector<float> device(std::vector<float>(15 * plane, sentinel()));
  std::vector<float> host(15 * plane, sentinel());
  const char* why = "";
  EXPECT_EQ(mt_sample_plane(p, mt_power_map::standard, k, device.ptr, host.data(), &why), ruvidez::kelcu_success)
      << why;
  return host;
}

std::vector<float> point_values(const marchingtet_pars& p, const std::vector<float>& xyz) {
  std::vector<float> out(xyz.size() / 3, sentinel());
  EXPECT_EQ(mt_evaluate_points(p.fpars, mt_power_map::standard, xyz.data(), out.data(), static_cast<long>(out.size())),
            ruvidez::kelcu_success);
  return out;
}

TEST(SplitLaunches, PlaneSamplesAndPointValuesAreThoseOfOneLaunch) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars p = grid(lo, hi, 20, 13, 17, 8, 2.0f);  // planes of 260 cells
  std::vector<float> xyz(3 * 1000);
  for (size_t q = 0; q < xyz.size(); ++q) xyz[q] = -1.2f + 2.4f * static_cast<float>((q * 7919) % 1000) / 1000.0f;
  const dispatch_scope whole(0, false);
  const std::vector<float> plane = plane_values(p, 5);
  const std::vector<float> points = point_values(p, xyz);
  for (const long cells : {1L, 7L, 97L, 259L, 260L}) {
    const dispatch_scope scope(cells, false);
    EXPECT_TRUE(same_bytes(plane_values(p, 5), plane)) << cells << " cells a launch";
    EXPECT_TRUE(same_bytes(point_values(p, xyz), points)) << 15 * cells << " points a launch";
  }
}

// Count kernels that disagree with the fill, as two kernels whose machine
// code rounds differently would: they count the surface of the field moved by
// +0.05 or -0.05, a sphere a little smaller or larger than the fill's.
template <int Sign>
struct moved_map {
  RUVIDEZ_HD void operator()(mtcube& cube, main_functionpars& fp) const {
    cube.eval_function(fp);
    for (float& f : cube.fvals) f += 0.05f * static_cast<float>(Sign);
  }
};

RUVIDEZ_KERNEL void count_raised_kf(marchingtet_pars pars, mt_cell_range cells, int* counts) {
  mt_tricount_range(pars, cells, counts, moved_map<1>());
}

RUVIDEZ_KERNEL void count_lowered_kf(marchingtet_pars pars, mt_cell_range cells, int* counts) {
  mt_tricount_range(pars, cells, counts, moved_map<-1>());
}

TEST(CountFillMismatch, TheFillWritesNoThreadsTrianglesPastItsCountAndEveryPassFails) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars p = grid(lo, hi, 20, 13, 17, 0, 1.0f);  // a sphere on 4420 cells, two blocks
  mt_launch_shape s{};
  ASSERT_TRUE(mt_launch_shape_for(p, &s));
  const std::vector<int> right = [&] {
    const dispatch_scope scope(0, false);
    return dispatched(mt_standard_kernels(), p, s).counts;
  }();
  for (const auto count : {count_raised_kf, count_lowered_kf}) {
    mt_kernel_set kernels = mt_standard_kernels();
    kernels.count = count;
    kernels.engine = nullptr;
    for (const long cells : {0L, 97L, 700L}) {
      const std::string label = std::string(count == count_raised_kf ? "raised" : "lowered") + ", " +
                                std::to_string(cells) + " cells a launch";
      const dispatch_scope scope(cells, false);
      device_vector<int> devcounts(std::vector<int>(s.total + 1, -7));
      ASSERT_EQ(mt_run_count(kernels, p, s, devcounts.ptr), cudaSuccess) << label;
      const std::vector<int> counts = devcounts.read();
      std::vector<long> offsets(s.total);
      const long total = mt_offsets_of_counts(counts.data(), s.total, offsets.data());
      ASSERT_GT(total, 0) << label;
      int more = 0;
      int fewer = 0;
      for (long t = 0; t < s.total; ++t) {
        more += right[t] > counts[t];
        fewer += right[t] < counts[t];
      }
      ASSERT_GT(more + fewer, 0) << label << ": the counts must disagree with the fill";
      const long pad = 9 * 64;
      device_vector<long> devoffsets(offsets);
      device_vector<float> triangles(std::vector<float>(9 * total + pad, sentinel()));
      bool matched = true;
      EXPECT_EQ(mt_run_fill(kernels, p, s, devcounts.ptr, devoffsets.ptr, triangles.ptr, &matched), cudaSuccess)
          << label;
      EXPECT_FALSE(matched) << label;
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << label;
      const std::vector<float> written = triangles.read();
      for (long f = 9 * total; f < 9 * total + pad; ++f) {
        ASSERT_TRUE(std::memcmp(&written[f], &written.back(), sizeof(float)) == 0 && std::isnan(written[f]))
            << label << ": float " << f << " past the buffer was written";
      }

      bagoftriangles bag;
      bag.trianglebuffer.resize(18);
      for (int f = 0; f < 18; ++f) bag.trianglebuffer.data[f] = 0.25f;
      int status = 0;
      const std::string out = ruvidez_test::capture_stdout([&] { status = mt_mesh_pass(p, &bag, kernels); });
      EXPECT_EQ(status, ruvidez::kelcu_failure) << label;
      const std::string line =
          "marchingtets_gpu_meshfill error: the fill kernel's triangles do not match the count kernel's; the bag is "
          "unchanged\n";
      ASSERT_GE(out.size(), line.size()) << label;
      EXPECT_EQ(out.substr(out.size() - line.size()), line) << label << "\n" << out;
      ASSERT_EQ(bag.trianglebuffer.length, 18) << label;
      for (int f = 0; f < 18; ++f) EXPECT_EQ(bag.trianglebuffer.data[f], 0.25f) << label;

      mt_mesh_part part;
      EXPECT_EQ(mt_mesh_part_pass(p, kernels, 0, s.total, &part), ruvidez::kelcu_failure) << label;
      EXPECT_EQ(part.error, "the fill kernel's triangles do not match the count kernel's") << label;
      EXPECT_EQ(part.count, 0) << label;
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << label;
    }
  }
}

#if defined(RUVIDEZ_BACKEND_HOST)

// A range launch runs only the threads its cells need: one a cell, in whole
// blocks, at most the frame's.
TEST(SplitLaunches, ALaunchStartsOnlyTheBlocksItsCellsNeed) {
  const marchingtet_pars p = grid(lo, hi, 48, 48, 48, 4, 2.0f);  // 110592 cells, a frame of 28 blocks
  mt_launch_shape s{};
  ASSERT_TRUE(mt_launch_shape_for(p, &s));
  ASSERT_EQ(s.nblocks, 28);
  for (const long cells : {300L, 1000L, 7168L, 20000L, 0L}) {
    const dispatch_scope scope(cells, false);
    const long step = mt_cells_per_launch(p);
    unsigned long long want = 0;
    for (long b = 0; b < s.cells; b += step) {
      const long n = std::min(std::min(step, s.cells - b), static_cast<long>(s.total));
      want += 256ull * static_cast<unsigned long long>((n + 255) / 256);
    }
    device_vector<float> areas(std::vector<float>(s.total, sentinel()));
    const unsigned long long before = cuda_standin::launched_threads();
    ASSERT_EQ(mt_run_area(mt_standard_kernels(), p, s, areas.ptr), cudaSuccess) << cells;
    EXPECT_EQ(cuda_standin::launched_threads() - before, want) << cells << " cells a launch";
  }
}

RUVIDEZ_KERNEL void nothing_kf() {}

// The launches a sampled plane and a list of points make: the last of them
// fails the call, and a hook armed one further is left for the next launch.
TEST(SplitLaunches, PlaneSamplesAndPointValuesMakeTheirLaunches) {
  const marchingtet_pars p = grid(lo, hi, 20, 13, 17, 8, 2.0f);  // planes of 260 cells
  const std::vector<float> xyz(3 * 1000, 0.5f);
  const dispatch_scope scope(97, false);  // three launches a plane; 1455 points, one launch
  struct call_case {
    const char* what;
    int launches;
    std::function<int()> run;
  };
  device_vector<float> device(std::vector<float>(15 * 260, 0.0f));
  std::vector<float> host(15 * 260);
  std::vector<float> out(1000);
  const std::vector<float> many(3 * 3000, 0.5f);
  std::vector<float> many_out(3000);
  const call_case calls[] = {
      {"plane", 3,
       [&] {
         const char* why = "";
         return mt_sample_plane(p, mt_power_map::standard, 2, device.ptr, host.data(), &why);
       }},
      {"1000 points", 1,
       [&] { return mt_evaluate_points(p.fpars, mt_power_map::standard, xyz.data(), out.data(), 1000); }},
      {"3000 points", 3,
       [&] { return mt_evaluate_points(p.fpars, mt_power_map::standard, many.data(), many_out.data(), 3000); }},
  };
  for (const call_case& c : calls) {
    for (int k = 1; k <= c.launches + 1; ++k) {
      cuda_standin::fail_kernel(k, false);
      EXPECT_EQ(c.run(), k <= c.launches ? ruvidez::kelcu_failure : ruvidez::kelcu_success) << c.what << ", " << k;
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what;
      ruvidez::launch(nothing_kf, 1, 1)();
      EXPECT_EQ(cudaGetLastError(), k > c.launches ? cudaErrorLaunchOutOfResources : cudaSuccess)
          << c.what << ", " << k;
      cuda_standin::clear_fault_injection();
    }
  }
}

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
