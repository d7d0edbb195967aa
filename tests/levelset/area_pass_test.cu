// The area pass: its launch frame and summation order, the sphere it must
// converge to, grids without surface, refused grids and failed allocations,
// and the debug kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "math/kelcumath.hpp"
#include "support/bytes.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"
#include "util/host_alloc.hpp"
#include "util/launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using ruvidez_test::bits;

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

// A cube-shaped box [lo, hi]^3.
marchingtet_pars box(float lo, float hi, int nx, int ny, int nz, int niter, float level) {
  return ruvidez_test::grid(cuvec3f(lo, lo, lo), cuvec3f(hi, hi, hi), nx, ny, nz, niter, level);
}

// The pass's result computed on the host from its definition: each thread's
// cells in grid-stride order, then the per-thread sums in thread order.
float area_by_definition(marchingtet_pars pars) {
  mt_launch_shape s;
  EXPECT_TRUE(mt_launch_shape_for(pars, &s));
  std::vector<float> slot(static_cast<size_t>(s.total), 0.0f);
  mtcube cube;
  for (int t = 0; t < s.total; ++t) {
    for (long I = t; I < s.cells; I += s.total) {
      mtgetcube(pars, I, cube);
      cube.eval_function(pars.fpars);
      slot[t] = slot[t] + cube.count_triarea();
    }
  }
  float sum = 0.0f;
  for (float a : slot) sum += a;
  return sum;
}

TEST(AreaPass, SumsPerThreadAreasInLaunchOrder) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars grids[] = {
      box(-1.2f, 1.2f, 20, 13, 17, 8, 2.0f),   // T = 4420: two blocks
      box(-1.2f, 1.2f, 16, 16, 16, 32, 2.0f),  // the origin is a corner: NaN values
      box(-1.1f, 1.3f, 9, 31, 5, 4, 1.5f),
  };
  for (const marchingtet_pars& p : grids) {
    const float got = marchingtets_area_gpu(p);
    const float want = area_by_definition(p);
    EXPECT_GT(got, 0.0f);
    if (ruvidez_test::kernels_round_as_the_host) {
      EXPECT_EQ(bits(got), bits(want)) << p.nx << "x" << p.ny << "x" << p.nz;
    } else {
      // The fractal amplifies the device's rounding: emulating its fused
      // multiply-adds on the host moves these areas by up to 0.39% (16^3).
      EXPECT_NEAR(got, want, 0.01f * want) << p.nx << "x" << p.ny << "x" << p.nz;
    }
  }
}

TEST(AreaPass, TheUnitSphereApproachesFourPi) {
  RUVIDEZ_REQUIRE_DEVICE();
  // niter = 0: the level set of |p| - 1 is the unit sphere. The inscribed mesh
  // falls short by a second-order error; measured relative errors: N = 12:
  // 3.9e-3, N = 24: 9.6e-4, N = 48: 2.4e-4, N = 96: 6.0e-5 (0.56/N^2). Bound: 0.7/N^2.
  const double sphere = 4.0 * ruvidez::pi;
  double previous = 1.0;
  for (const int n : {12, 24, 48}) {
    const double area = marchingtets_area_gpu(box(-1.2f, 1.2f, n, n, n, 0, 1.0f));
    const double err = std::fabs(area - sphere) / sphere;
    EXPECT_LT(err, 0.7 / (n * n)) << "N = " << n << ", area " << area;
    EXPECT_LT(err, previous) << "N = " << n;
    previous = err;
  }
}

TEST(AreaPass, GridsWithoutSurfaceGiveZero) {
  RUVIDEZ_REQUIRE_DEVICE();
  EXPECT_EQ(marchingtets_area_gpu(box(3.0f, 4.0f, 10, 10, 10, 8, 2.0f)), 0.0f) << "entirely outside";
  EXPECT_EQ(marchingtets_area_gpu(box(-0.5f, 0.5f, 10, 10, 10, 0, 5.0f)), 0.0f) << "entirely inside";
}

TEST(AreaPass, RefusesGridsBeyondThirtyTwoBitIndices) {
  RUVIDEZ_REQUIRE_DEVICE();
  const size_t blocks = ruvidez_test::live_device_blocks();
  float area = -1.0f;
  const std::string out =
      ruvidez_test::capture_stdout([&] { area = marchingtets_area_gpu(box(-1, 1, 65536, 65536, 2, 8, 2.0f)); });
  EXPECT_EQ(area, 0.0f);
  EXPECT_EQ(out,
            "marchingtets_area_gpu error: grid of 65536 x 65536 x 2 cells is too large "
            "(thread count or nx*ny exceeds a 32-bit int)\n");
  EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks);
}

// A bailout whose iterates overflow floats would sum NaN cut points: the pass refuses it.
TEST(AreaPass, RefusesABailoutPastTheBoundInsteadOfANaNArea) {
  RUVIDEZ_REQUIRE_DEVICE();
  marchingtet_pars p = box(-1.2f, 1.2f, 16, 16, 16, 8, 2.0f);
  p.fpars.bailout = 1000.0f;
  float area = -1.0f;
  const std::string out = ruvidez_test::capture_stdout([&] { area = marchingtets_area_gpu(p); });
  EXPECT_EQ(area, 0.0f);
  EXPECT_EQ(out, std::string("marchingtets_area_gpu error: ") + mt_function_refusal(p.fpars) + "\n");
}

// At the corner bound a cell may be 2^30 on a side, and a triangle's area
// still has a finite squared norm: the area of a sphere filling the largest
// box is finite on one cell and on a few. On a box of +-2^33, whose cell
// sizes and their squares are finite, the cells' own areas are inf already;
// the pass refuses it.
TEST(AreaPass, TheLargestAcceptedBoxGivesAFiniteAreaAndALargerOneIsRefused) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const int n : {1, 2, 3, 5}) {
    const marchingtet_pars p = box(-mt_max_corner, mt_max_corner, n, n, n, 0, 0.9f * mt_max_corner);
    ASSERT_EQ(mt_surface_refusal(p), nullptr) << n;
    const float area = marchingtets_area_gpu(p);
    EXPECT_TRUE(std::isfinite(area) && area > 0.0f) << n << " cells a side: " << area;
  }
  const marchingtet_pars past = box(-0x1p33f, 0x1p33f, 1, 1, 1, 0, 0.9f * 0x1p33f);
  ASSERT_TRUE(mt_box_is_finite(past));
  EXPECT_TRUE(std::isinf(area_by_definition(past)));
  float area = -1.0f;
  const std::string out = ruvidez_test::capture_stdout([&] { area = marchingtets_area_gpu(past); });
  EXPECT_EQ(area, 0.0f);
  EXPECT_EQ(out, std::string("marchingtets_area_gpu error: ") + mt_surface_refusal(past) + "\n");
  EXPECT_NE(out.find("+-2^29"), std::string::npos) << out;
}

TEST(AreaPass, FailedAllocationsAreReportedAndReleased) {
  if (!ruvidez_test::fault_injection_available()) GTEST_SKIP() << "fault injection needs the host backend";
  const marchingtet_pars p = box(-1.2f, 1.2f, 8, 8, 8, 4, 2.0f);
  const size_t blocks = ruvidez_test::live_device_blocks();
  struct failure {
    const char* what;
    bool device;
  };
  for (const failure f : {failure{"device partial areas", true}, failure{"host partial areas", false}}) {
    if (f.device) ruvidez_test::fail_device_allocation(1);
    else ruvidez::util::fail_host_allocation(1);
    float area = -1.0f;
    const std::string out = ruvidez_test::capture_stdout([&] { area = marchingtets_area_gpu(p); });
    EXPECT_EQ(area, 0.0f) << f.what;
    EXPECT_EQ(out, "marchingtets_gpu error: failed to allocate counting buffers\n") << f.what;
    EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks) << f.what;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the failure must not resurface later";
    if (f.device) ruvidez_test::fail_device_allocation(1);
    else ruvidez::util::fail_host_allocation(1);
    float checked = -1.0f;
    ruvidez_test::capture_stdout(
        [&] { EXPECT_EQ(marchingtets_area_gpu_checked(p, &checked), ruvidez::kelcu_failure); });
    EXPECT_EQ(checked, 0.0f) << f.what;
  }
  ruvidez::util::fail_host_allocation(0);
  ruvidez_test::fail_device_allocation(0);
  float again = 0.0f;
  EXPECT_EQ(marchingtets_area_gpu_checked(p, &again), ruvidez::kelcu_success);
  EXPECT_EQ(again, marchingtets_area_gpu(p)) << "the pass works again once memory is there";
  EXPECT_GT(again, 0.0f);
}

#if defined(RUVIDEZ_BACKEND_HOST)
TEST(AreaPass, AFailedKernelIsAFailureWithAreaZeroNotASumOfUnwrittenSlots) {
  // The kernels as written, in six launches of at most 100 cells; the stand-in
  // refuses the k-th, as a GPU refuses a block that needs too many registers.
  const bool engine = set_accelerated_kernels(false);
  const long cells = set_cells_per_launch(100);
  const marchingtet_pars p = box(-1.2f, 1.2f, 8, 8, 8, 4, 2.0f);
  const size_t blocks = ruvidez_test::live_device_blocks();
  for (const int k : {1, 4, 6}) {
    cuda_standin::fail_kernel(k, false);
    float area = -1.0f;
    const std::string out = ruvidez_test::capture_stdout([&] { area = marchingtets_area_gpu(p); });
    EXPECT_EQ(area, 0.0f) << "launch " << k;
    EXPECT_EQ(out, std::string("marchingtets_gpu_areacount error: ") +
                       cudaGetErrorString(cudaErrorLaunchOutOfResources) + "\n")
        << "launch " << k;
    cuda_standin::fail_kernel(k, false);
    float checked = -1.0f;
    ruvidez_test::capture_stdout(
        [&] { EXPECT_EQ(marchingtets_area_gpu_checked(p, &checked), ruvidez::kelcu_failure) << "launch " << k; });
    EXPECT_EQ(checked, 0.0f);
    EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the failure must not resurface later";
  }
  cuda_standin::clear_fault_injection();
  float again = 0.0f;
  EXPECT_EQ(marchingtets_area_gpu_checked(p, &again), ruvidez::kelcu_success);
  EXPECT_GT(again, 0.0f);
  set_cells_per_launch(cells);
  set_accelerated_kernels(engine);
  EXPECT_EQ(again, marchingtets_area_gpu(p)) << "split or not, engine or kernels: the same area";
}
#endif

TEST(AreaPass, CleanupIsSafeOnPartialSetsAndTwice) {
  float* host = ruvidez::util::new_host_array<float>(4);
  float* dev = nullptr;
  marchingtets_area_gpu_cleanup(&host, &dev);
  EXPECT_EQ(host, nullptr);
  marchingtets_area_gpu_cleanup(&host, &dev);
  EXPECT_EQ(dev, nullptr);
}

TEST(DebugKernel, EachThreadKeepsItsLastCellsValues) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars p = box(-1.0f, 1.0f, 3, 2, 2, 3, 1.0f);  // 12 cells, one block
  const int n = 256;
  float* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 15 * n * sizeof(float)), cudaSuccess);
  ruvidez::launch(marchingtets_gpu_debug, 1, n)(p, dev);
  cudaDeviceSynchronize();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<float> host(15 * n, -1.0f);
  cudaMemcpy(host.data(), dev, host.size() * sizeof(float), cudaMemcpyDeviceToHost);
  for (int t = 0; t < n; ++t) {
    mtcube cube;
    if (t < 12) {
      marchingtet_pars fp = p;
      mtgetcube(p, t, cube);
      cube.eval_function(fp.fpars);
    }
    for (int m = 0; m < 15; ++m) {
      if (ruvidez_test::kernels_round_as_the_host) {
        ASSERT_EQ(bits(host[15 * t + m]), bits(cube.fvals[m])) << "thread " << t;
      } else if (std::isnan(cube.fvals[m])) {
        ASSERT_TRUE(std::isnan(host[15 * t + m])) << "thread " << t;
      } else {
        // These orbits stay clear of the bailout radius: emulating the device's
        // fused multiply-adds moves the values by at most 2.3e-6.
        ASSERT_NEAR(host[15 * t + m], cube.fvals[m], 1e-4f * std::fmax(1.0f, std::fabs(cube.fvals[m])))
            << "thread " << t << ", point " << m;
      }
    }
  }
  std::vector<float> printed(8, 0.0f);
  const std::string out = ruvidez_test::capture_stdout([&] { mt_debug1(printed.data(), dev, 2, 4); });
  char line[64];
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    std::snprintf(line, sizeof line, "debug buffer [%d]: %1.3f\n", i, static_cast<double>(host[i]));
    expected += line;
  }
  EXPECT_EQ(out, expected);
  cudaFree(dev);
}

}  // namespace
