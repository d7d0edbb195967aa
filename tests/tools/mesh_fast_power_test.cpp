// ruvidez_mesh --fast-power: the tool runs the fast power map's passes, and
// only when asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;
using ruvidez_test::program;
using ruvidez_test::read_file;
using ruvidez_test::run_command;
using ruvidez_test::scratch_dir;

// Stands for the grid the tool builds from "--n 16 --niter 8" alone, so the box and the other two
// values of fpars must equal the tool's defaults; change them together or the comparisons below
// fail.
marchingtet_pars fractal_16() {
  marchingtet_pars p;
  p.lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
  p.uppercorner = cuvec3f(1.2f, 1.2f, 1.2f);
  p.nx = 16;
  p.ny = 16;
  p.nz = 16;
  p.fpars = {8, 2.0f, 10.0f};
  return p;
}

// Nine significant digits tell any two different floats apart, so equal lines mean equal areas,
// not merely close ones.
std::string area_line(float area) {
  char line[40];
  std::snprintf(line, sizeof line, "area %.9g\n", static_cast<double>(area));
  return line;
}

TEST(MeshToolFastPower, AreaOnlyPrintsTheFastPassAndTheDefaultStaysStandard) {
  RUVIDEZ_REQUIRE_DEVICE();
  float fast = 0.0f;
  float standard = 0.0f;
  capture_stdout([&] {
    fast = marchingtets_area_gpu_fastpower(fractal_16());
    standard = marchingtets_area_gpu(fractal_16());
  });
  // With equal areas, a tool that ignored --fast-power, or applied it unasked, would still pass.
  ASSERT_NE(fast, standard) << "the maps must differ on this grid for the test to tell them apart";
  const std::string tool = program("ruvidez_mesh") + " --n 16 --niter 8 --area-only";
  const auto with = run_command(tool + " --fast-power");
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.output, area_line(fast));
  const auto without = run_command(tool);
  EXPECT_EQ(without.status, 0);
  EXPECT_EQ(without.output, area_line(standard));
}

TEST(MeshToolFastPower, MeshesWithTheFastMap) {
  RUVIDEZ_REQUIRE_DEVICE();
  bagoftriangles bag;
  capture_stdout([&] { marchingtets_gpu_checked_fastpower(fractal_16(), &bag); });
  scratch_dir dir;
  const std::string mine = dir.file("fast.stl");
  // ASCII is asked for because a .stl name defaults to binary, written from the indexed mesh,
  // while the bag's save_stl gives the mesh pass's ASCII.
  const auto r = run_command(program("ruvidez_mesh") + " --n 16 --niter 8 --fast-power --format ascii --out " + mine);
  ASSERT_EQ(r.status, 0);
  // The newline ends the number, so a count of 12 does not match "triangles 123".
  EXPECT_NE(r.output.find("triangles " + std::to_string(bag.triangle_count()) + "\n"), std::string::npos) << r.output;
  const std::string library = dir.file("library.stl");
  ASSERT_EQ(bag.save_stl(library.c_str()), ruvidez::kelcu_success);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files.
  EXPECT_TRUE(read_file(mine) == read_file(library));
  EXPECT_NE(run_command(program("ruvidez_mesh") + " --help").output.find("--fast-power"), std::string::npos);
}

}  // namespace
