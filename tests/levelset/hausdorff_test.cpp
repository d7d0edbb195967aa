// The Hausdorff driver: the order and format of its table, and one real run.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ruvidez::fractallevelset;

std::vector<std::pair<int, int>> calls;

void recorded_run(int niter, int N, float& elapsed, float& area, float& scaledarea) {
  calls.emplace_back(niter, N);
  elapsed = 0.5f * static_cast<float>(N);
  area = static_cast<float>(niter) + 0.25f;
  scaledarea = 1234567.0f * static_cast<float>(N);
}

TEST(HausdorffTable, TwentyRowsInFourBlocks) {
  calls.clear();
  const std::string out = ruvidez_test::capture_stdout([] { hausdorff_table(recorded_run); });
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 24u);
  ASSERT_EQ(calls.size(), 20u);
  const int niters[4] = {32, 64, 128, 256};
  for (int b = 0; b < 4; ++b) {
    int N = 32;
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(calls[5 * b + r], std::make_pair(niters[b], N));
      const std::string prefix = std::to_string(niters[b]) + "," + std::to_string(N) + ",";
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
  p.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
  p.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
  p.nx = p.ny = p.nz = 32;
  p.fpars = {32, 2.0f, 10.0f};
  const float expected = marchingtets_area_gpu(p);
  EXPECT_EQ(std::memcmp(&area, &expected, sizeof area), 0);
  EXPECT_GT(area, 0.0f);
  EXPECT_EQ(scaled, (area / 0.075f) / 0.075f) << "h = 2.4/32 = 0.075";
  EXPECT_GE(elapsed, 0.0f);
}

}  // namespace
