// The fast power map: its step against the spherical-coordinate formula in
// double precision, the level-set values it must share with the standard
// map, and its area and mesh passes (the same frame, buffers and results as
// the standard passes wherever the two maps agree).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_pass.hpp"
#include "support/bags.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {
using ruvidez_test::experiment_grid;

using ruvidez_test::bag_area;
using ruvidez_test::bag_floats;

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;

// z^8 in the map's spherical coordinates, in double precision.
void power8_reference(const cuvec3f& z, double q[3]) {
  // The inputs are widened to double before the first product, so the reference's own rounding is
  // negligible beside that of the float step it judges.
  const double x = z.x, y = z.y, w = z.z;
  const double r = std::sqrt(x * x + y * y + w * w);
  // theta is measured from the y axis and phi from z towards x. At the origin y / r would be 0 /
  // 0, so the hand-picked points leave it out.
  const double theta = std::acos(y / r);
  const double phi = std::atan2(x, w);
  const double rho = std::pow(r, 8.0);
  q[0] = rho * std::sin(8.0 * theta) * std::sin(8.0 * phi);
  q[1] = rho * std::cos(8.0 * theta);
  q[2] = rho * std::sin(8.0 * theta) * std::cos(8.0 * phi);
}

TEST(FastPower, StepAgreesWithTheSphericalFormula) {
  // The fixed seed draws the same points on each run, so a failure can be repeated.
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> box(-1.5f, 1.5f);
  // The first two points lie on the poles of the map, where x and z are both 0 and phi is atan2(0,
  // 0) = 0. The others sit on the equator, very near a pole and on the diagonal; random draws
  // would hardly ever hit the exact axes.
  std::vector<cuvec3f> zs = {{0.0f, 0.7f, 0.0f},  {0.0f, -0.7f, 0.0f}, {0.3f, 0.0f, 0.0f},
                             {0.0f, 0.0f, -0.4f}, {1e-3f, 0.9f, 0.0f}, {0.5f, 0.5f, 0.5f}};
  for (int i = 0; i < 20000; ++i) zs.emplace_back(box(gen), box(gen), box(gen));
  double worst = 0.0;
  for (const cuvec3f& z : zs) {
    const float r = cuvec3f_norm(z);
    const cuvec3f got = mt_power8_fast(z, r);
    double want[3];
    power8_reference(z, want);
    // The result's length is r^8, which runs from about 6.6e-5 at r = 0.3 to about 2076 at the
    // corner of the random box. Dividing by it lets one bound serve all these sizes.
    const double scale = std::pow(static_cast<double>(r), 8.0);
    const double got3[3] = {got.x, got.y, got.z};
    for (int c = 0; c < 3; ++c) worst = std::fmax(worst, std::fabs(got3[c] - want[c]) / scale);
  }
  // A few float roundings of each factor, relative to r^8.
  EXPECT_LT(worst, 4e-6);
}

TEST(FastPower, LevelSetValuesAtTheDocumentedPoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct point_case {
    const char* what;
    cuvec3f p;
    main_functionpars fp;
    float expected;  // NaN: the value must be NaN
  };
  // The parameters are the iteration count, the level and the bailout. For (0, -3, 4) the norm is
  // 5 and the level 2, giving 3. On the y axis one step gives 0.5^8 + 0.5 = 0.00390625 + 0.5 =
  // 0.50390625. These numbers are exact in float, which is what allows comparison without a
  // tolerance.
  const point_case cases[] = {
      {"no step: the distance to the sphere", {0.0f, -3.0f, 4.0f}, {0, 2.0f, 10.0f}, 3.0f},
      {"negative niter: no step", {3.0f, 0.0f, -4.0f}, {-5, 2.0f, 10.0f}, 3.0f},
      {"beyond the bailout: no step", {0.0f, 12.0f, 0.0f}, {8, 2.0f, 10.0f}, 10.0f},
      {"one step on the y axis", {0.0f, 0.5f, 0.0f}, {1, 2.0f, 10.0f}, 0.50390625f - 2.0f},
      {"the origin", {0.0f, 0.0f, 0.0f}, {1, 2.0f, 10.0f}, nan},
      {"the origin, many steps", {0.0f, 0.0f, 0.0f}, {64, 2.0f, 10.0f}, nan},
  };
  for (const point_case& c : cases) {
    main_functionpars fp = c.fp;
    const float got = main_function_fastpower(c.p, fp);
    // NaN compares unequal to everything, itself included, so this case needs its own branch.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.what;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
      // Where no step is made the two maps are the same function.
      if (fp.niter <= 0 || cuvec3f_norm(c.p) > fp.bailout) {
        EXPECT_EQ(got, main_function(c.p, fp)) << c.what;
      }
    }
  }
}

TEST(FastPower, WithoutStepsThePassesEqualTheStandardOnes) {
  RUVIDEZ_REQUIRE_DEVICE();
  // An iteration count of 0 leaves both maps as the distance to a sphere, so the passes must agree
  // to the last bit. The three cell counts differ, so a mix-up of axes in one pass would change
  // its result.
  const marchingtet_pars sphere = experiment_grid(14, 17, 11, 0, 1.0f);
  bagoftriangles fast;
  bagoftriangles standard;
  float fast_area = 0.0f;
  float standard_area = 0.0f;
  capture_stdout([&] {
    fast_area = marchingtets_area_gpu_fastpower(sphere);
    standard_area = marchingtets_area_gpu(sphere);
    EXPECT_EQ(marchingtets_gpu_checked_fastpower(sphere, &fast), ruvidez::kelcu_success);
    EXPECT_EQ(marchingtets_gpu_checked(sphere, &standard), ruvidez::kelcu_success);
  });
  // A pass that fails returns area 0, so two failures would also compare equal below; this rules
  // that out.
  EXPECT_GT(fast_area, 0.0f);
  // Comparing bytes is stricter than ==, which takes 0 and -0 as equal.
  EXPECT_EQ(std::memcmp(&fast_area, &standard_area, sizeof(float)), 0);
  const std::vector<float> a = bag_floats(fast);
  const std::vector<float> b = bag_floats(standard);
  // The sizes must match before the byte comparison, which would otherwise read past the end of
  // the shorter vector.
  ASSERT_EQ(a.size(), b.size());
  // This covers the order of the triangles as well as their coordinates.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(FastPower, FractalPassesStayCloseToTheStandardMapAndToEachOther) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars fractal = experiment_grid(24, 20, 28, 8, 2.0f);
  float fast_area = 0.0f;
  float standard_area = 0.0f;
  bagoftriangles bag;
  std::string out;
  out = capture_stdout([&] {
    fast_area = marchingtets_area_gpu_fastpower(fractal);
    standard_area = marchingtets_area_gpu(fractal);
    EXPECT_EQ(marchingtets_gpu_checked_fastpower(fractal, &bag), ruvidez::kelcu_success);
  });
  // With steps made, the two maps round differently and each iteration carries the difference on,
  // so the areas agree only approximately, here within one percent.
  EXPECT_NEAR(fast_area, standard_area, 0.01 * standard_area);
  EXPECT_GT(bag.triangle_count(), 0);
  // The fast mesh pass prints its count under the standard pass's name, so output is worded alike
  // whichever map is in use.
  EXPECT_NE(out.find("marchingtets_gpu: triangle count = " + std::to_string(bag.triangle_count()) + "\n"),
            std::string::npos)
      << out;
  // The same triangles as the area pass, added in another order.
  EXPECT_NEAR(bag_area(bag), fast_area, 1e-5 * fast_area);
}

TEST(FastPower, RefusedGridsAndFailedAllocationsReportLikeTheStandardPasses) {
  RUVIDEZ_REQUIRE_DEVICE();
  // One layer of 70000 x 70000 is 4.9e9 cells, more than the 2^32 = 4294967296 that 32-bit indices
  // can tell apart.
  const marchingtet_pars huge = experiment_grid(70000, 70000, 1, 8, 2.0f);
  bagoftriangles bag;
  // Starting from 1 shows that the 0 expected below was returned by the refused pass.
  float area = 1.0f;
  const std::string refused = capture_stdout([&] {
    area = marchingtets_area_gpu_fastpower(huge);
    EXPECT_EQ(marchingtets_gpu_checked_fastpower(huge, &bag), ruvidez::kelcu_failure);
  });
  EXPECT_EQ(area, 0.0f);
  EXPECT_NE(refused.find("marchingtets_area_gpu error: grid of 70000 x 70000 x 1 cells is too large"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("marchingtets_gpu error: grid of 70000 x 70000 x 1 cells is too large"), std::string::npos)
      << refused;
  EXPECT_EQ(bag.trianglebuffer.length, 0);

  // A plain return keeps the outcome of the checks above, whereas GTEST_SKIP would report the
  // whole test as skipped.
  if (!ruvidez_test::fault_injection_available()) return;
  const size_t blocks_before = ruvidez_test::live_device_blocks();
  const std::string failed = capture_stdout([&] {
    // The failure is armed anew before each pass, so both of them fail at their counting buffers
    // and each prints its own line.
    ruvidez_test::fail_device_allocation(1);
    area = marchingtets_area_gpu_fastpower(experiment_grid(8, 8, 8, 4, 2.0f));
    ruvidez_test::fail_device_allocation(1);
    EXPECT_EQ(marchingtets_gpu_checked_fastpower(experiment_grid(8, 8, 8, 4, 2.0f), &bag), ruvidez::kelcu_failure);
  });
  EXPECT_EQ(area, 0.0f);
  // The whole output is compared, so a failed pass may print this one line and nothing more.
  EXPECT_EQ(failed,
            "marchingtets_gpu error: failed to allocate counting buffers\n"
            "marchingtets_gpu error: failed to allocate counting buffers\n");
  // A pass that gives up must release whatever device memory it had already obtained.
  EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks_before);
  // CUDA keeps the last error until it is read, so one left behind here would surface in some
  // later, unrelated check.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
