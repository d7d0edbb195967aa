// The programs with each of their allocations failing in turn: ruvidez_mesh
// (run in this process, from its options to its exit status) writing ASCII
// STL, binary STL and PLY, and measuring the area; and the library's file
// writers it uses. At every fault the program either writes the clean run's
// file and lines, or exits with 1 and one line on standard error and leaves
// no file at all beside the path: no partial file, no temporary one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "allocation_failures/fault_loop.hpp"
#include "array/kelcuarray_dops.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_indexedmesh.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kelcufracls_plyfile.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

#if defined(RUVIDEZ_TEST_MESH_PROGRAM)
#include "tools/mesh/mesh_program.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;
using alloc_faults::armed_run;
using alloc_faults::at_fault;
using alloc_faults::capture_output;
using alloc_faults::fault_loop;
using alloc_faults::printed;
using alloc_faults::run_armed;
using ruvidez::kelcu_success;
using ruvidez_test::read_file;
using ruvidez_test::scratch_dir;

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The writers on their own: they allocate nothing but what stdio takes.
TEST(ProgramsUnderAllocationFailure, FileWritersWriteTheSameBytes) {
  const marchingtet_pars pars = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 5, 5, 5, 4, 2.0f);
  bagoftriangles bag;
  mt_indexed_mesh mesh;
  if (ruvidez::gpu_device_present()) {
    ruvidez_test::capture_stdout([&] { ASSERT_EQ(marchingtets_gpu_checked(pars, &bag), kelcu_success); });
    ASSERT_EQ(mt_indexed_mesh_pass(pars, mt_power_map::standard, &mesh), kelcu_success);
  }
  ruvidez::cuarray<int> shape;
  ASSERT_EQ(shape.resize(2), kelcu_success);
  shape.data[0] = 3;
  shape.data[1] = 7;
  ruvidez::cuarray<float> values;
  ASSERT_EQ(values.resize(21), kelcu_success);
  for (int i = 0; i < 21; ++i) values.data[i] = 0.1f * static_cast<float>(i);
  struct writer_case {
    const char* what;
    std::function<int(const char*)> write;
  };
  const writer_case cases[] = {
      {"save_stl", [&](const char* path) { return bag.save_stl(path); }},
      {"save_stl_binary", [&](const char* path) { return save_stl_binary(bag, path); }},
      {"save_ply", [&](const char* path) { return save_ply(mesh, path); }},
      {"fwrite_ndarray",
       [&](const char* path) {
         FILE* fp = std::fopen(path, "wb");
         if (fp == nullptr) return ruvidez::kelcu_failure;
         const int status = ruvidez::fwrite_ndarray(fp, &shape, &values);
         return std::fclose(fp) == 0 ? status : ruvidez::kelcu_failure;
       }},
  };
  for (const writer_case& c : cases) {
    scratch_dir dir;
    const std::string path = dir.file("out");
    ASSERT_EQ(c.write(path.c_str()), kelcu_success) << c.what;
    const std::string reference = read_file(path);
    fault_loop(c.what, [&](long k) {
      std::remove(path.c_str());
      int status = 0;
      const armed_run r = run_armed(k, [&] { status = c.write(path.c_str()); });
      EXPECT_EQ(status, kelcu_success) << at_fault(c.what, k);
      EXPECT_TRUE(read_file(path) == reference) << at_fault(c.what, k) << ": not the same bytes";
      return r;
    });
  }
}

#if defined(RUVIDEZ_TEST_MESH_PROGRAM)

struct program_result {
  int status = -1;
  printed lines;
};

// ruvidez_mesh with these arguments, in this process, with allocation k failing.
program_result run_mesh_tool(const std::vector<std::string>& args, long k, armed_run* r) {
  std::vector<const char*> argv = {"ruvidez_mesh"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  program_result p;
  p.lines = capture_output([&] {
    *r = run_armed(k, [&] { p.status = mesh_tool::run_mesh_program(static_cast<int>(argv.size()) - 1, argv.data()); });
  });
  return p;
}

TEST(ProgramsUnderAllocationFailure, MeshToolWritesTheWholeFileOrNone) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  struct tool_case {
    const char* what;
    std::vector<std::string> options;
    bool writes;
  };
  const std::vector<std::string> grid = {"--n", "5", "--niter", "4"};
  const tool_case cases[] = {
      {"ruvidez_mesh, ASCII STL", {"--format", "ascii"}, true},
      {"ruvidez_mesh, binary STL", {"--format", "binary"}, true},
      {"ruvidez_mesh, PLY", {"--format", "ply"}, true},
      {"ruvidez_mesh, area only", {"--area-only"}, false},
  };
  for (const tool_case& c : cases) {
    // Each run writes into a fresh directory, so that what it leaves is its own.
    const auto arguments = [&](const scratch_dir& dir) {
      std::vector<std::string> args = grid;
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (c.writes) {
        args.push_back("--out");
        args.push_back(dir.file("mesh.out"));
      }
      return args;
    };
    scratch_dir first;
    armed_run clean;
    const program_result reference = run_mesh_tool(arguments(first), -1, &clean);
    ASSERT_EQ(reference.status, 0) << c.what << "\n" << reference.lines.err;
    const std::string reference_file = c.writes ? read_file(first.file("mesh.out")) : "";
    ASSERT_EQ(files_in(first.path).size(), c.writes ? 1u : 0u) << c.what;
    fault_loop(c.what, [&](long k) {
      scratch_dir dir;
      const std::string path = dir.file("mesh.out");
      const std::vector<std::string> args = arguments(dir);
      armed_run r;
      const program_result got = run_mesh_tool(args, k, &r);
      const std::vector<std::string> left = files_in(dir.path);
      if (got.status == 0) {
        EXPECT_EQ(got.lines.out, reference.lines.out) << at_fault(c.what, k);
        EXPECT_EQ(got.lines.err, reference.lines.err) << at_fault(c.what, k);
        if (c.writes) {
          EXPECT_EQ(left, std::vector<std::string>{"mesh.out"}) << at_fault(c.what, k);
          EXPECT_TRUE(read_file(path) == reference_file) << at_fault(c.what, k) << ": not the same file";
        }
      } else {
        EXPECT_TRUE(r.fired) << at_fault(c.what, k) << ": failed without a fault";
        EXPECT_EQ(got.status, 1) << at_fault(c.what, k) << "\n" << got.lines.err;
        EXPECT_EQ(alloc_faults::lines_starting(got.lines.err, "ruvidez_mesh: "), 1)
            << at_fault(c.what, k) << ": one line of the tool's own\n"
            << got.lines.err;
        EXPECT_EQ(alloc_faults::last_line(got.lines.err).rfind("ruvidez_mesh: ", 0), 0u) << at_fault(c.what, k);
        EXPECT_TRUE(left.empty()) << at_fault(c.what, k) << ": left " << (left.empty() ? "" : left[0]) << "\n"
                                  << got.lines.err;
        EXPECT_EQ(got.lines.out.find("area "), std::string::npos) << at_fault(c.what, k) << ": figures of a failed run";
      }
      // The same run again, on what the failure left: the clean run's file and lines.
      armed_run again_run;
      const program_result again = run_mesh_tool(args, -1, &again_run);
      EXPECT_EQ(again.status, 0) << at_fault(c.what, k) << ": the retry\n" << again.lines.err;
      EXPECT_EQ(again.lines.out, reference.lines.out) << at_fault(c.what, k) << ": the retry";
      if (c.writes) {
        EXPECT_TRUE(read_file(path) == reference_file) << at_fault(c.what, k) << ": the retry's file";
      }
      return r;
    });
  }
}

#endif  // RUVIDEZ_TEST_MESH_PROGRAM

}  // namespace
