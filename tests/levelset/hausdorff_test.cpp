// The Hausdorff driver: the order and format of its table, one real run, and
// the count of failed runs that decides the program's exit status.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;

// Filled by recorded_run, one entry a call, and read by the test below, which must clear it first.
std::vector<std::pair<int, int>> calls;

// Each output is a different function of niter and N, so a swapped column or a row printed from
// another run's values would show in the table.
void recorded_run(int niter, int N, float& elapsed, float& area, float& scaledarea) {
  calls.emplace_back(niter, N);
  elapsed = 0.5f * static_cast<float>(N);
  area = static_cast<float>(niter) + 0.25f;
  // Large enough to force the exponent form: 1234567 * 32 = 39506144 prints as 3.95061e+07 with
  // six significant digits.
  scaledarea = 1234567.0f * static_cast<float>(N);
}

TEST(HausdorffTable, TwentyRowsInFourBlocks) {
  calls.clear();
  const std::string out = ruvidez_test::capture_stdout([] { hausdorff_table(recorded_run); });
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Four blocks of five rows and one empty line make 24 lines. Both sizes are asserted because the
  // loops below index without checking.
  ASSERT_EQ(lines.size(), 24u);
  ASSERT_EQ(calls.size(), 20u);
  const int niters[4] = {32, 64, 128, 256};
  for (int b = 0; b < 4; ++b) {
    int N = 32;
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(calls[5 * b + r], std::make_pair(niters[b], N));
      const std::string prefix = std::to_string(niters[b]) + "," + std::to_string(N) + ",";
      // Searching backwards from position 0 can match only at the start of the line.
      EXPECT_EQ(lines[6 * b + r].rfind(prefix, 0), 0u) << lines[6 * b + r];
      N *= 2;
    }
    EXPECT_EQ(lines[6 * b + 5], "") << "block " << b << " ends with an empty line";
  }
  EXPECT_EQ(lines[0], "32,32,16,32.25,3.95061e+07");
  EXPECT_EQ(lines[22], "256,512,256,256.25,6.32098e+08");
  EXPECT_EQ(out.back(), '\n');
}

TEST(HausdorffTable, OneRunMeasuresTheAreaInCellFaces) {
  RUVIDEZ_REQUIRE_DEVICE();
  float elapsed = -1.0f, area = 0.0f, scaled = 0.0f;
  hausdorff_test1a(32, 32, elapsed, area, scaled);
  marchingtet_pars p;
  // Box, iteration count, level and bailout must equal those the run uses itself, because the two
  // areas are compared byte for byte.
  p.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
  p.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
  p.nx = p.ny = p.nz = 32;
  p.fpars = {32, 2.0f, 10.0f};
  const float expected = marchingtets_area_gpu(p);
  EXPECT_EQ(std::memcmp(&area, &expected, sizeof area), 0);
  EXPECT_GT(area, 0.0f);
  // Dividing twice by h is not the same in float as dividing once by h * h, and the equality holds
  // only for the same sequence of roundings.
  EXPECT_EQ(scaled, (area / 0.075f) / 0.075f) << "h = 2.4/32 = 0.075";
  // Zero is allowed, since a short run may fall within one tick of the clock.
  EXPECT_GE(elapsed, 0.0f);
}

// Runs 4, 5 and 20 fail; the row of a failed run still appears, in its place and format.
int run_failing_some(int niter, int N, float& elapsed, float& area, float& scaledarea) {
  const bool fails = (niter == 32 && N >= 256) || (niter == 256 && N == 512);
  elapsed = 1.0f;
  // A failed run still sets all its outputs, so its row can be printed as 32,256,1,0,0.
  area = fails ? 0.0f : 2.0f;
  scaledarea = fails ? 0.0f : 3.0f;
  return fails ? ruvidez::kelcu_failure : ruvidez::kelcu_success;
}

int run_never_failing(int, int, float& elapsed, float& area, float& scaledarea) {
  elapsed = 1.0f;
  area = 2.0f;
  scaledarea = 3.0f;
  return ruvidez::kelcu_success;
}

TEST(HausdorffTable, FailedRunsAreCountedAndStillPrinted) {
  // The count starts at -1, a value that no number of failures can give.
  int failed = -1;
  const std::string out = ruvidez_test::capture_stdout([&] { failed = hausdorff_table_checked(run_failing_some); });
  EXPECT_EQ(failed, 3);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[2], "32,128,1,2,3");
  EXPECT_EQ(lines[3], "32,256,1,0,0");
  EXPECT_EQ(lines[4], "32,512,1,0,0");
  EXPECT_EQ(lines[22], "256,512,1,0,0");

  int none = -1;
  ruvidez_test::capture_stdout([&] { none = hausdorff_table_checked(run_never_failing); });
  EXPECT_EQ(none, 0);
}

TEST(HausdorffTable, ARunWhosePassGetsNoMemoryReportsIt) {
  if (!ruvidez_test::fault_injection_available()) GTEST_SKIP() << "no allocation fault injection on this backend";
  // The outputs start at -1, so the zeros checked below must have been written by the failing run.
  float elapsed = -1.0f, area = -1.0f, scaled = -1.0f;
  int status = 0;
  ruvidez_test::fail_device_allocation(1);
  const std::string out =
      ruvidez_test::capture_stdout([&] { status = hausdorff_run_checked(32, 32, elapsed, area, scaled); });
  // Disarms the injection, so that the second run below gets its memory.
  ruvidez_test::fail_device_allocation(0);
  EXPECT_EQ(status, ruvidez::kelcu_failure);
  EXPECT_NE(out.find("failed to allocate counting buffers"), std::string::npos) << out;
  EXPECT_EQ(area, 0.0f);
  EXPECT_EQ(scaled, 0.0f);

  float again = 0.0f;
  // The same run succeeds right afterwards, so the failure left nothing behind that blocks later
  // passes.
  EXPECT_EQ(hausdorff_run_checked(32, 32, elapsed, again, scaled), ruvidez::kelcu_success);
  EXPECT_GT(again, 0.0f);
}

#if defined(RUVIDEZ_BACKEND_HOST)
// A kernel the device refuses, with the kernels as written: the run fails and
// its row holds area 0, never the sum of slots the kernel did not write.
TEST(HausdorffTable, ARunWhoseKernelFailsReportsItWithAreaZero) {
  // The call returns the previous setting, which is put back after the run so that other tests
  // keep the kernels they had.
  const bool engine = set_accelerated_kernels(false);
  float elapsed = -1.0f, area = -1.0f, scaled = -1.0f;
  int status = 0;
  const std::string out = ruvidez_test::capture_stdout([&] {
    cuda_standin::fail_kernel(1, false);
    status = hausdorff_run_checked(32, 32, elapsed, area, scaled);
    cuda_standin::clear_fault_injection();
  });
  set_accelerated_kernels(engine);
  EXPECT_EQ(status, ruvidez::kelcu_failure);
  // The whole output is compared, so the error must be reported exactly once, under the name of
  // the pass that failed and with the runtime's own text.
  EXPECT_EQ(out, std::string("marchingtets_gpu_areacount error: ") + cudaGetErrorString(cudaErrorLaunchOutOfResources) +
                     "\n");
  EXPECT_EQ(area, 0.0f);
  EXPECT_EQ(scaled, 0.0f);
}
#endif

}  // namespace
