// The programs with each of their allocations failing in turn, run in this
// process from their options to their exit status: ruvidez_mesh writing
// ASCII STL, binary STL and PLY, and measuring the area; ruvidez_survey with
// a journal and a CSV; and the library's file writers they use. At every
// fault a program either writes the clean run's files and lines, or exits
// with 1 and one line on standard error and leaves no file beside the path:
// no partial file, no temporary one (a survey's journal stays, and the same
// run again resumes from it to the clean run's table).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "allocation_failures/fault_loop.hpp"
#include "array/kelcuarray_dops.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/ply_file.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

#if defined(RUVIDEZ_TEST_TOOL_PROGRAMS)
#include "tools/mesh/mesh_program.hpp"
#include "tools/survey/survey_program.hpp"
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

// Returns bare file names, not paths, and does not descend into subdirectories. The order is
// whatever the directory iterator yields, so a caller that expects more than one name must sort
// before comparing.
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
  // Without a GPU the bag and the mesh stay as constructed, and the STL and PLY writers run on
  // those. The comparison still holds, because the reference bytes come from the same objects.
  if (ruvidez::gpu_device_present()) {
    // An ASSERT inside a lambda returns from the lambda only: a failure here is recorded, but the
    // test body goes on to the next line.
    ruvidez_test::capture_stdout([&] { ASSERT_EQ(marchingtets_gpu_checked(pars, &bag), kelcu_success); });
    ASSERT_EQ(mt_indexed_mesh_pass(pars, mt_power_map::standard, &mesh), kelcu_success);
  }
  ruvidez::cuarray<int> shape;
  // The two dimensions multiply to the number of values: 3 * 7 = 21, the size given to values
  // below. Change them together.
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
         // Buffered bytes may reach the disk only at fclose, so a failed close turns a successful
         // write into a failure. When the close succeeds, the writer's own status is passed on.
         return std::fclose(fp) == 0 ? status : ruvidez::kelcu_failure;
       }},
  };
  for (const writer_case& c : cases) {
    scratch_dir dir;
    const std::string path = dir.file("out");
    // The clean run, outside any armed call. It has to succeed, since its bytes are what every
    // faulted run is measured against.
    ASSERT_EQ(c.write(path.c_str()), kelcu_success) << c.what;
    const std::string reference = read_file(path);
    fault_loop(c.what, [&](long k) {
      // The previous round's file goes first; otherwise a writer that returned success without
      // writing would pass on the old bytes.
      std::remove(path.c_str());
      int status = 0;
      const armed_run r = run_armed(k, [&] { status = c.write(path.c_str()); });
      // No fault is allowed to become a failure here, unlike in the program tests below, which
      // accept an exit status of 1.
      EXPECT_EQ(status, kelcu_success) << at_fault(c.what, k);
      // Compared through EXPECT_TRUE, so a mismatch prints the message and not two whole files.
      EXPECT_TRUE(read_file(path) == reference) << at_fault(c.what, k) << ": not the same bytes";
      return r;
    });
  }
}

#if defined(RUVIDEZ_TEST_TOOL_PROGRAMS)

// The status stays -1 unless the program returns, so a run cut short matches neither the 0 nor the
// 1 that the tests accept.
struct program_result {
  int status = -1;
  printed lines;
};

using program_main = int (*)(int argc, const char* const* argv);

// A program with these arguments, in this process, with allocation k failing.
program_result run_tool(program_main program, const char* name, const std::vector<std::string>& args, long k,
                        armed_run* r) {
  // The pointers borrow from name and args, which must outlive the call. The vector is complete
  // before run_armed starts, so building it is not part of the run under test.
  std::vector<const char*> argv = {name};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The terminating null is in the vector but not in argc: a name and four arguments make six
  // entries, and argc is 6 - 1 = 5.
  argv.push_back(nullptr);
  program_result p;
  // The capture encloses the armed run, not the other way round, so that the program's output is
  // collected while only the program call itself sits inside run_armed.
  p.lines = capture_output(
      [&] { *r = run_armed(k, [&] { p.status = program(static_cast<int>(argv.size()) - 1, argv.data()); }); });
  return p;
}

program_result run_mesh_tool(const std::vector<std::string>& args, long k, armed_run* r) {
  return run_tool(mesh_tool::run_mesh_program, "ruvidez_mesh", args, k, r);
}

TEST(ProgramsUnderAllocationFailure, MeshToolWritesTheWholeFileOrNone) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  struct tool_case {
    const char* what;
    std::vector<std::string> options;
    // Says whether the case passes --out: if so, a good run must leave exactly mesh.out, and if
    // not, the directory must stay empty.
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
      // For the PLY case this gives --n 5 --niter 4 --format ply --out followed by the path of
      // mesh.out in the given directory.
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
    // Checks the clean run's own directory first, so the one-file or no-file expectation used at
    // each fault is known to hold without one.
    ASSERT_EQ(files_in(first.path).size(), c.writes ? 1u : 0u) << c.what;
    fault_loop(c.what, [&](long k) {
      scratch_dir dir;
      const std::string path = dir.file("mesh.out");
      const std::vector<std::string> args = arguments(dir);
      armed_run r;
      const program_result got = run_mesh_tool(args, k, &r);
      // Listed before the retry below, which writes mesh.out into the same directory and would
      // hide what the faulted run left.
      const std::vector<std::string> left = files_in(dir.path);
      // A fault need not fail the program. If it reports success, its output, its messages and its
      // file must all equal the clean run's.
      if (got.status == 0) {
        EXPECT_EQ(got.lines.out, reference.lines.out) << at_fault(c.what, k);
        EXPECT_EQ(got.lines.err, reference.lines.err) << at_fault(c.what, k);
        if (c.writes) {
          EXPECT_EQ(left, std::vector<std::string>{"mesh.out"}) << at_fault(c.what, k);
          EXPECT_TRUE(read_file(path) == reference_file) << at_fault(c.what, k) << ": not the same file";
        }
      } else {
        // A failure is excused only when the fault really fired; otherwise the program failed by
        // itself.
        EXPECT_TRUE(r.fired) << at_fault(c.what, k) << ": failed without a fault";
        EXPECT_EQ(got.status, 1) << at_fault(c.what, k) << "\n" << got.lines.err;
        EXPECT_EQ(alloc_faults::lines_starting(got.lines.err, "ruvidez_mesh: "), 1)
            << at_fault(c.what, k) << ": one line of the tool's own\n"
            << got.lines.err;
        // rfind with position 0 can match only at the start, so this is a prefix test. Together
        // with the count above it means that the tool's single line is also the last one, though
        // other lines may come before it.
        EXPECT_EQ(alloc_faults::last_line(got.lines.err).rfind("ruvidez_mesh: ", 0), 0u) << at_fault(c.what, k);
        EXPECT_TRUE(left.empty()) << at_fault(c.what, k) << ": left " << (left.empty() ? "" : left[0]) << "\n"
                                  << got.lines.err;
        EXPECT_EQ(got.lines.out.find("area "), std::string::npos) << at_fault(c.what, k) << ": figures of a failed run";
      }
      // The same run again, on what the failure left: the clean run's file and lines.
      armed_run again_run;
      // The retry has its own armed_run, so r still describes the faulted run when it is returned
      // to the loop.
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

// A survey's table or CSV without what changes from run to run: the table's
// msec, the CSV's wall and processor seconds and thread count.
std::string without_times(const std::string& text, const std::vector<size_t>& dropped) {
  // Fields are counted from 0, and each kept one is written with a comma after it. With {2}
  // dropped, "a,b,c,d" becomes "a,b,d," and a newline. The result is no longer the original format
  // and is only fit for comparison with other results of this function.
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; at then becomes size + 1 and ends
    // the loop. Text with and without the final newline therefore gives the same result.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    size_t field = 0, from = 0;
    std::string row;
    for (;;) {
      const size_t comma = line.find(',', from);
      const std::string f = line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      // An index past the end of a line drops nothing, so a line without commas passes whole
      // unless field 0 is dropped.
      if (std::find(dropped.begin(), dropped.end(), field) == dropped.end()) row += f + ",";
      if (comma == std::string::npos) break;
      from = comma + 1;
      ++field;
    }
    kept += row + "\n";
    at = end + 1;
  }
  return kept;
}

TEST(ProgramsUnderAllocationFailure, SurveyKeepsItsJournalAndWritesTheWholeCsvOrNone) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const std::string what = "ruvidez_survey, journal and CSV";
  const auto arguments = [](const scratch_dir& dir) {
    // One row of two chunks: every record of the journal is synced to the disk.
    std::vector<std::string> args = {"--niter", "2", "--n", "4", "--chunk-planes", "2"};
    // Both files go into the one scratch directory, so a single listing shows everything the run
    // left there.
    args.insert(args.end(), {"--journal", dir.file("journal"), "--csv", dir.file("rows.csv")});
    return args;
  };
  // These indices count from 0: the table's third column, and the CSV's sixteenth to eighteenth.
  // They must move if a column is inserted before them.
  const std::vector<size_t> table_times = {2};
  const std::vector<size_t> csv_times = {15, 16, 17};
  scratch_dir first;
  armed_run clean;
  const program_result reference =
      run_tool(survey_tool::run_survey_program, "ruvidez_survey", arguments(first), -1, &clean);
  ASSERT_EQ(reference.status, 0) << reference.lines.err;
  const std::string reference_table = without_times(reference.lines.out, table_times);
  const std::string reference_csv = without_times(read_file(first.file("rows.csv")), csv_times);
  // In sorted order, to match the sorted listing it is compared with.
  const std::vector<std::string> both = {"journal", "rows.csv"};
  fault_loop(what, [&](long k) {
    scratch_dir dir;
    armed_run r;
    const program_result got = run_tool(survey_tool::run_survey_program, "ruvidez_survey", arguments(dir), k, &r);
    std::vector<std::string> left = files_in(dir.path);
    // Directory order is unspecified, and two names are expected here, so the listing is sorted
    // before any comparison.
    std::sort(left.begin(), left.end());
    if (got.status == 0) {
      EXPECT_EQ(without_times(got.lines.out, table_times), reference_table) << at_fault(what, k);
      EXPECT_EQ(left, both) << at_fault(what, k);
      EXPECT_EQ(without_times(read_file(dir.file("rows.csv")), csv_times), reference_csv) << at_fault(what, k);
    } else {
      EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
      EXPECT_EQ(got.status, 1) << at_fault(what, k) << "\n" << got.lines.err;
      EXPECT_EQ(alloc_faults::lines_starting(got.lines.err, "ruvidez_survey: "), 1)
          << at_fault(what, k) << ": one line of the tool's own\n"
          << got.lines.err;
      // A fault may strike before the journal exists, so an empty directory is as good as a lone
      // journal. A CSV, whole or partial, or any other file fails the check.
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"journal"})
          << at_fault(what, k) << ": left " << left.size() << " files, " << (left.empty() ? "" : left.back());
    }
    // The same run again resumes from whatever journal the failure left.
    armed_run again_run;
    // Runs after successful rounds too, where the journal and the CSV are both already there; the
    // table and the CSV must still come out as in the clean run.
    const program_result again =
        run_tool(survey_tool::run_survey_program, "ruvidez_survey", arguments(dir), -1, &again_run);
    EXPECT_EQ(again.status, 0) << at_fault(what, k) << ": the retry\n" << again.lines.err;
    EXPECT_EQ(without_times(again.lines.out, table_times), reference_table) << at_fault(what, k) << ": the retry";
    EXPECT_EQ(without_times(read_file(dir.file("rows.csv")), csv_times), reference_csv)
        << at_fault(what, k) << ": the retry's CSV";
    return r;
  });
}

#endif  // RUVIDEZ_TEST_TOOL_PROGRAMS

}  // namespace
