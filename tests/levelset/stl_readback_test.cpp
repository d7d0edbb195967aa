// STL files of a real mesh read back by readers we did not write (VTK's
// vtkSTLReader and meshio, through stl_check.py): facet count, vertices
// within the printed precision, the area against the area pass, and the
// binary and ASCII files holding the same facets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;
using ruvidez_test::run_command;
using ruvidez_test::scratch_dir;

const std::string stl_check = std::string(RUVIDEZ_PYTHON) + " " + RUVIDEZ_SOURCE_DIR "/tests/levelset/stl_check.py";

// The fractal on 24^3 cells of a box like the Hausdorff experiment's: some
// thousands of facets, degenerate ones among them. The upper corner is moved
// out a little so that the origin, where the function is NaN, is no sample.
class StlReadback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pars.lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.uppercorner = cuvec3f(1.25f, 1.25f, 1.25f);
    pars.nx = pars.ny = pars.nz = 24;
    pars.fpars.niter = 8;
    pars.fpars.level = 2.0f;
    pars.fpars.bailout = 10.0f;
    bag = new bagoftriangles;
    capture_stdout([] {
      marchingtets_gpu(pars, bag);
      area = marchingtets_area_gpu(pars);
    });
  }
  static void TearDownTestSuite() {
    delete bag;
    bag = nullptr;
  }
  void SetUp() override {
    RUVIDEZ_REQUIRE_DEVICE();
    ASSERT_GT(bag->triangle_count(), 1000);
  }

  static marchingtet_pars pars;
  static bagoftriangles* bag;
  static float area;
  scratch_dir dir;
};

marchingtet_pars StlReadback::pars;
bagoftriangles* StlReadback::bag = nullptr;
float StlReadback::area = 0.0f;

TEST_F(StlReadback, VtkReadsTheAsciiFileBackWithTheBagsVerticesAndTheAreaPassArea) {
  const std::string stl = dir.file("mesh.stl");
  const std::string raw = dir.file("mesh.f32");
  ASSERT_EQ(bag->save_stl(stl.c_str()), ruvidez::kelcu_success);
  std::FILE* f = std::fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bag->trianglebuffer.data, sizeof(float), static_cast<size_t>(bag->trianglebuffer.length), f);
  std::fclose(f);
  char area_text[32];
  std::snprintf(area_text, sizeof area_text, "%.9g", static_cast<double>(area));
  const auto r = run_command(stl_check + " readback " + stl + " " + raw + " " + area_text + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(StlReadback, BinaryAndAsciiFilesHoldTheSameFacets) {
  const std::string ascii = dir.file("mesh.stl");
  const std::string binary = dir.file("mesh.stlb");
  ASSERT_EQ(bag->save_stl(ascii.c_str()), ruvidez::kelcu_success);
  ASSERT_EQ(save_stl_binary(*bag, binary.c_str()), ruvidez::kelcu_success);
  const auto r = run_command(stl_check + " same " + binary + " " + ascii + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
