// The mesher's passes with each of their allocations failing in turn: the
// area pass, the mesh pass, the indexed mesh, the chunk pass, the field at a
// list of points (both power maps, with the host engine and with the
// kernels), and the Hausdorff driver's checked forms. At every fault a pass
// either gives the clean run's bits (the engine that cannot have its planes
// leaves the work to the kernels) or fails as documented: its one line or
// its status, the bag unchanged, the indexed mesh empty with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_failures/fault_loop.hpp"
#include "levelset/chunk_pass.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/hausdorff.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/point_values.hpp"
#include "support/grids.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using alloc_faults::armed_run;
using alloc_faults::at_fault;
using alloc_faults::bits_of;
using alloc_faults::fault_loop;
using alloc_faults::run_armed;
using ruvidez::kelcu_failure;
using ruvidez::kelcu_success;
using ruvidez_test::capture_stdout;

// Runs each pass cleanly for a reference, then hands fault_loop a trial that repeats it with
// allocation k failing. A trial accepts two outcomes: success with the reference's exact bits, or
// a failure that a fired fault explains and that leaves the documented state. It then checks that
// no CUDA error is pending, repeats the pass unarmed on the same outputs, and returns the armed
// run, whose fired flag tells fault_loop when to stop. Byte strings stand in for results so that
// comparisons are exact. This small grid is shared by the tests, apart from the Hausdorff
// driver's, and keeps the many repeats cheap.
const marchingtet_pars pars = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 6, 5, 4, 4, 2.0f);

// Expected from the area pass and hausdorff_run_checked too, with the same marchingtets_gpu
// prefix. The newline belongs to the text because whole outputs are compared with it.
const std::string counting_line = "marchingtets_gpu error: failed to allocate counting buffers\n";

// One combination of power map and engine; engine is what the tests pass to engine_switch, where
// false selects the kernels.
struct pass_case {
  const char* what;
  mt_power_map map;
  bool engine;
};
const pass_case pass_cases[] = {
    {"standard map, host engine", mt_power_map::standard, true},
    {"standard map, kernels", mt_power_map::standard, false},
    {"fast power map, host engine", mt_power_map::fast, true},
    {"fast power map, kernels", mt_power_map::fast, false},
};

int area_pass(mt_power_map map, const marchingtet_pars& p, float* area) {
  return map == mt_power_map::fast ? marchingtets_area_gpu_checked_fastpower(p, area)
                                   : marchingtets_area_gpu_checked(p, area);
}

int mesh_pass(mt_power_map map, const marchingtet_pars& p, bagoftriangles* bag) {
  return map == mt_power_map::fast ? marchingtets_gpu_checked_fastpower(p, bag) : marchingtets_gpu_checked(p, bag);
}

// Covers only the length floats in use, so an empty bag gives an empty string, and two bags match
// only if they agree in length and in every bit.
std::string bag_bits(const bagoftriangles& bag) { return bits_of(bag.trianglebuffer.data, bag.trianglebuffer.length); }

// A bag that holds two triangles of 0.25s, so that "unchanged" can be seen.
void fill_bag(bagoftriangles* bag) {
  // 18 floats are 2 triangles of 3 corners with 3 coordinates each. A failed ASSERT returns from
  // this helper alone, not from the trial that called it; fault_loop notices the fatal failure
  // before its next k and stops.
  ASSERT_EQ(bag->trianglebuffer.resize(18), kelcu_success);
  for (int i = 0; i < 18; ++i) bag->trianglebuffer.data[i] = 0.25f;
}

// Three values per vertex and three indices per face, so a mesh of 4 vertices and 2 faces
// contributes 12 and 6 elements. An empty mesh with null arrays gives just the separator.
std::string mesh_bits(const mt_indexed_mesh& mesh) {
  return bits_of(mesh.vertices, 3 * mesh.nvertices) + "|" + bits_of(mesh.faces, 3 * mesh.nfaces);
}

// Runs op armed for allocation k and returns what it printed on standard output.
template <class Op>
std::string printed_by(long k, armed_run* r, Op&& op) {
  // Arming happens inside the capture, so the capture's setup and the string it returns are
  // neither counted nor failed. The armed run comes back through r because the return value is the
  // text.
  return capture_stdout([&] { *r = run_armed(k, op); });
}

// Success with a fired fault is legitimate, since the host engine may give up its planes and leave
// the work to the kernels; even then both the area and the printed text must equal the clean
// run's. Only a failure has to be explained by a fired fault.
TEST(PassesUnderAllocationFailure, AreaPassGivesItsAreaOrItsLineAndZero) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  for (const pass_case& c : pass_cases) {
    const ruvidez_test::engine_switch engine(c.engine);
    const std::string what = std::string("area pass, ") + c.what;
    float reference = 0.0f;
    const std::string reference_out =
        capture_stdout([&] { EXPECT_EQ(area_pass(c.map, pars, &reference), kelcu_success); });
    ASSERT_GT(reference, 0.0f) << what;
    fault_loop(what, [&](long k) {
      // Starts at -1 so that the zero expected after a failure must have been written by the pass.
      float area = -1.0f;
      int status = 0;
      armed_run r;
      const std::string out = printed_by(k, &r, [&] { status = area_pass(c.map, pars, &area); });
      if (status == kelcu_success) {
        EXPECT_EQ(bits_of(area), bits_of(reference)) << at_fault(what, k);
        EXPECT_EQ(out, reference_out) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        EXPECT_EQ(out, counting_line) << at_fault(what, k);
        EXPECT_EQ(area, 0.0f) << at_fault(what, k);
      }
      // Reading the last error also resets it, so an error left by this trial is reported here and
      // does not carry over into the retry or the next k.
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
      float again = -1.0f;
      // The fault is already disarmed when printed_by returns, so this run has its memory and must
      // succeed whatever the armed one did.
      capture_stdout([&] { EXPECT_EQ(area_pass(c.map, pars, &again), kelcu_success) << at_fault(what, k); });
      EXPECT_EQ(bits_of(again), bits_of(reference)) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
}

// A failed pass must keep the caller's old triangles, not merely avoid a half-filled bag, so each
// trial begins with a bag that already has contents and compares it before and after.
TEST(PassesUnderAllocationFailure, MeshPassFillsTheBagOrLeavesItAsItWas) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const std::vector<std::string> failure_lines = {
      counting_line,
      "marchingtets_gpu error: failed to allocate offset buffers; the bag is unchanged\n",
      "marchingtets_gpu error: failed to allocate the triangle buffer; the bag is unchanged\n",
  };
  for (const pass_case& c : pass_cases) {
    const ruvidez_test::engine_switch engine(c.engine);
    const std::string what = std::string("mesh pass, ") + c.what;
    bagoftriangles reference;
    const std::string reference_out =
        capture_stdout([&] { EXPECT_EQ(mesh_pass(c.map, pars, &reference), kelcu_success); });
    // The prefilled bag holds 2 triangles, so a reference with more than 2 can't be mistaken for a
    // bag the pass never touched.
    ASSERT_GT(reference.triangle_count(), 2) << what;
    fault_loop(what, [&](long k) {
      bagoftriangles bag;
      // Filled before arming, so this allocation is not one of the k.
      fill_bag(&bag);
      const std::string before = bag_bits(bag);
      int status = 0;
      armed_run r;
      const std::string out = printed_by(k, &r, [&] { status = mesh_pass(c.map, pars, &bag); });
      if (status == kelcu_success) {
        EXPECT_EQ(bag_bits(bag), bag_bits(reference)) << at_fault(what, k);
        EXPECT_EQ(out, reference_out) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        // Other output may precede the error, so only the last line is matched against the list.
        // last_line drops the newline, which is put back because the listed texts end in one. The
        // count below then makes sure that no second error line was printed earlier.
        const std::string last = alloc_faults::last_line(out) + "\n";
        EXPECT_NE(std::find(failure_lines.begin(), failure_lines.end(), last), failure_lines.end())
            << at_fault(what, k) << "\n"
            << out;
        EXPECT_EQ(alloc_faults::lines_starting(out, "marchingtets_gpu error:"), 1) << at_fault(what, k) << "\n" << out;
        EXPECT_EQ(bag_bits(bag), before) << at_fault(what, k) << ": the bag changed";
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
      // The retry reuses the trial's bag, which holds either the 2 old triangles or a complete
      // mesh, so it also checks that a pass replaces existing contents and does not append to
      // them.
      capture_stdout([&] { EXPECT_EQ(mesh_pass(c.map, pars, &bag), kelcu_success) << at_fault(what, k); });
      EXPECT_EQ(bag_bits(bag), bag_bits(reference)) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
}

// Unlike the bag passes, this one reports through the mesh's message and prints nothing, on
// success or failure.
TEST(PassesUnderAllocationFailure, IndexedMeshIsWholeOrEmptyWithItsReason) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  for (const pass_case& c : pass_cases) {
    const ruvidez_test::engine_switch engine(c.engine);
    const std::string what = std::string("indexed mesh, ") + c.what;
    mt_indexed_mesh reference;
    ASSERT_EQ(mt_indexed_mesh_pass(pars, c.map, &reference), kelcu_success) << what;
    ASSERT_GT(reference.nfaces, 2) << what;
    fault_loop(what, [&](long k) {
      mt_indexed_mesh mesh;
      int status = 0;
      armed_run r;
      const std::string out = printed_by(k, &r, [&] { status = mt_indexed_mesh_pass(pars, c.map, &mesh); });
      EXPECT_EQ(out, "") << at_fault(what, k) << ": the pass prints nothing";
      if (status == kelcu_success) {
        EXPECT_EQ(mesh_bits(mesh), mesh_bits(reference)) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        // rfind with position 0 can match only at the start, so this is a prefix test; what
        // follows the prefix may vary with the allocation that failed.
        EXPECT_EQ(std::string(mesh.message).rfind("out of memory for ", 0), 0u)
            << at_fault(what, k) << ": " << mesh.message;
        EXPECT_TRUE(mesh.vertices == nullptr && mesh.faces == nullptr && mesh.nvertices == 0 && mesh.nfaces == 0)
            << at_fault(what, k) << ": the mesh is not empty";
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
      // Runs into the same mesh object, so an object left by a failure, or already holding a mesh,
      // must be usable as the output again.
      EXPECT_EQ(mt_indexed_mesh_pass(pars, c.map, &mesh), kelcu_success) << at_fault(what, k);
      EXPECT_EQ(mesh_bits(mesh), mesh_bits(reference)) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
}

// The area is an exact sum, compared through its serialised bytes and not through a rounded float,
// so a difference too small to show after rounding is still caught. The triangle count's bytes
// follow.
std::string chunk_bits(const mt_chunk_result& r) {
  unsigned char area[ruvidez::exact_sum_bytes];
  ruvidez::exact_sum_serialise(r.area, area);
  return bits_of(area, ruvidez::exact_sum_bytes) + bits_of(r.triangles);
}

// After a failure only the start of the error text is checked; the chunk's sum and count are not
// examined until the retry has filled them.
TEST(PassesUnderAllocationFailure, ChunkPassGivesItsSumOrItsReason) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  for (const pass_case& c : pass_cases) {
    const ruvidez_test::engine_switch engine(c.engine);
    const std::string what = std::string("chunk pass, ") + c.what;
    const mt_kernel_set& kernels = c.map == mt_power_map::fast ? mt_fastpower_kernels() : mt_standard_kernels();
    mt_chunk_result reference;
    // The trials and retries must pass the same 1 and 3 as this call, or their sums would not be
    // comparable with the reference.
    ASSERT_EQ(mt_chunk_pass(pars, kernels, 1, 3, &reference), kelcu_success) << reference.error;
    ASSERT_GT(reference.triangles, 0) << what;
    fault_loop(what, [&](long k) {
      mt_chunk_result chunk;
      int status = 0;
      armed_run r;
      const std::string out = printed_by(k, &r, [&] { status = mt_chunk_pass(pars, kernels, 1, 3, &chunk); });
      EXPECT_EQ(out, "") << at_fault(what, k) << ": the pass prints nothing";
      if (status == kelcu_success) {
        EXPECT_EQ(chunk_bits(chunk), chunk_bits(reference)) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        const std::string why = chunk.error;
        EXPECT_TRUE(why.rfind("cannot allocate the chunk's ", 0) == 0) << at_fault(what, k) << ": " << why;
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
      EXPECT_EQ(mt_chunk_pass(pars, kernels, 1, 3, &chunk), kelcu_success) << at_fault(what, k);
      EXPECT_EQ(chunk_bits(chunk), chunk_bits(reference)) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
}

// Evaluates the field at a list of points instead of over the grid; only the field parameters of
// pars are used.
TEST(PassesUnderAllocationFailure, PointValuesAreTheFieldOrAFailure) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  constexpr long count = 300;
  std::vector<float> xyz(3 * count);
  for (long q = 0; q < count; ++q) {
    // Points run along a slanted line, t going from -1.2 up to just under 1.2: q = 0 gives (-1.2,
    // -0.6, 1.3), and q = 150 gives t = 0 and a point close to (0, 0, 0.1).
    const float t = -1.2f + 2.4f * static_cast<float>(q) / static_cast<float>(count);
    xyz[3 * q] = t;
    xyz[3 * q + 1] = 0.5f * t;
    xyz[3 * q + 2] = 0.1f - t;
  }
  for (const pass_case& c : pass_cases) {
    const ruvidez_test::engine_switch engine(c.engine);
    const std::string what = std::string("mt_evaluate_points, ") + c.what;
    std::vector<float> reference(count);
    ASSERT_EQ(mt_evaluate_points(pars.fpars, c.map, xyz.data(), reference.data(), count), kelcu_success);
    fault_loop(what, [&](long k) {
      // The filler makes a value that a successful call left unwritten stand out against the
      // reference. After a failure the contents are not checked.
      std::vector<float> values(count, -7.0f);
      int status = 0;
      armed_run r;
      const std::string out =
          printed_by(k, &r, [&] { status = mt_evaluate_points(pars.fpars, c.map, xyz.data(), values.data(), count); });
      EXPECT_EQ(out, "") << at_fault(what, k);
      if (status == kelcu_success) {
        EXPECT_EQ(bits_of(values.data(), count), bits_of(reference.data(), count)) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        EXPECT_EQ(status, kelcu_failure) << at_fault(what, k);
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
      EXPECT_EQ(mt_evaluate_points(pars.fpars, c.map, xyz.data(), values.data(), count), kelcu_success);
      EXPECT_EQ(bits_of(values.data(), count), bits_of(reference.data(), count)) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
}

// The driver's run made small (the rows still name the table's runs): the
// experiment's box, level and bailout on 3^3 cells, niter / 32 iterations.
int small_run(int niter, int, float& elapsed, float& area, float& scaledarea) {
  // Integer division, so 64 iterations become 2 and anything below 32 becomes 0. The table's
  // second argument is ignored in favour of 3.
  return hausdorff_run_checked(niter / 32, 3, elapsed, area, scaledarea);
}

// A table row without its time: iteration count, N, area, area in cell faces.
std::vector<std::string> rows_without_time(const std::string& table) {
  // Splits each line at its commas and keeps those with exactly five fields, blanking the third:
  // "64,8,0.01,1.5,2.5" becomes "64,8,,1.5,2.5". The passes' error line has no comma, so it drops
  // out even when printed between rows.
  std::vector<std::string> rows;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    if (fields.size() == 5) rows.push_back(fields[0] + "," + fields[1] + ",," + fields[3] + "," + fields[4]);
  }
  return rows;
}

// Covers the driver at two levels: a single run, which must zero both areas when its pass fails,
// and the whole table, which must carry on past failed runs and return how many there were.
TEST(PassesUnderAllocationFailure, DriverCountsTheRunsWhosePassFailed) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const ruvidez_test::engine_switch engine(true);
  {
    const std::string what = "hausdorff_run_checked";
    float elapsed = 0.0f, reference = 0.0f, scaled = 0.0f;
    capture_stdout([&] { EXPECT_EQ(hausdorff_run_checked(8, 8, elapsed, reference, scaled), kelcu_success); });
    const float reference_scaled = scaled;
    ASSERT_GT(reference, 0.0f);
    fault_loop(what, [&](long k) {
      float t = 0.0f, area = -1.0f, faces = -1.0f;
      int status = 0;
      armed_run r;
      const std::string out = printed_by(k, &r, [&] { status = hausdorff_run_checked(8, 8, t, area, faces); });
      if (status == kelcu_success) {
        // The two floats are joined as bytes, so one comparison covers the area and its scaled
        // form.
        EXPECT_EQ(bits_of(area) + bits_of(faces), bits_of(reference) + bits_of(reference_scaled)) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        EXPECT_EQ(out, counting_line) << at_fault(what, k);
        EXPECT_EQ(area, 0.0f) << at_fault(what, k);
        EXPECT_EQ(faces, 0.0f) << at_fault(what, k);
      }
      capture_stdout([&] { EXPECT_EQ(hausdorff_run_checked(8, 8, t, area, faces), kelcu_success); });
      EXPECT_EQ(bits_of(area), bits_of(reference)) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
  {
    // The kernels here: one launch a run keeps the 20 runs of each fault short.
    const ruvidez_test::engine_switch kernels(false);
    const std::string what = "hausdorff_table_checked";
    // Shared by the reference run and every trial, each of which overwrites it; -1 can't pass for
    // a count of failed runs.
    int failed = -1;
    const std::vector<std::string> reference =
        rows_without_time(capture_stdout([&] { failed = hausdorff_table_checked(small_run); }));
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(reference.size(), 20u);
    fault_loop(what, [&](long k) {
      armed_run r;
      // One arming spans the whole table, so k numbers the allocations of all its runs in sequence
      // and a larger k reaches a later run.
      const std::string out = printed_by(k, &r, [&] { failed = hausdorff_table_checked(small_run); });
      const std::vector<std::string> rows = rows_without_time(out);
      EXPECT_EQ(rows.size(), 20u) << at_fault(what, k) << ": every row is printed";
      // Bounded by both sizes because the row count above is only an EXPECT, which lets the trial
      // go on with too few rows.
      int differing = 0;
      for (size_t i = 0; i < rows.size() && i < reference.size(); ++i) differing += rows[i] != reference[i];
      // One fault makes at most one run fail, memory that runs out every run
      // from there on; each failed run has its pass's line, and only failed
      // runs' rows may differ (they show the failed pass's zeros).
      if (!alloc_faults::running_out_of_memory()) {
        EXPECT_LE(failed, 1) << at_fault(what, k);
      }
      // The newline is cut off because lines_starting looks at how a line begins.
      EXPECT_EQ(alloc_faults::lines_starting(out, counting_line.substr(0, counting_line.size() - 1)), failed)
          << at_fault(what, k) << "\n"
          << out;
      // An upper bound and not an equality: a failed run's zeros match the reference wherever the
      // clean area is zero as well.
      EXPECT_LE(differing, failed) << at_fault(what, k) << "\n" << out;
      // The reverse isn't required, since a fault can fire without making any run fail.
      if (failed > 0) {
        EXPECT_TRUE(r.fired) << at_fault(what, k);
      }
      capture_stdout([&] { EXPECT_EQ(hausdorff_table_checked(small_run), 0) << at_fault(what, k) << ": the retry"; });
      return r;
    });
  }
}

}  // namespace
