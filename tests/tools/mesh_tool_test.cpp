// ruvidez_mesh: its files are exactly the library's STL output, its area
// line is readable, bad options and unwritable paths give status 2, failed
// writes status 1, and no failure leaves a file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_files.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;
using ruvidez_test::program;
using ruvidez_test::read_file;
using ruvidez_test::run_command;
using ruvidez_test::scratch_dir;

// Checks the mesh tool from outside, as a shell command, against the library called in this
// process. run_tool separates the two output streams and returns them with the exit status; the
// helpers after it read single lines and figures from them. Good runs are compared with the
// library's areas or file bytes, while refused and failed runs must give one line on standard
// error and leave the scratch directory empty. small_fractal and small_fractal_args describe the
// same grid and must be changed together.
const std::string tool = program("ruvidez_mesh");

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// Runs the tool; standard error goes to a file of the scratch directory's parent, not into the checked directory.
struct tool_run {
  int status;
  std::string out;
  std::string err;
};

// shell_prefix goes before the command in the same shell, so a cd or a ulimit given there holds
// for the tool. Standard error is read back while errdir still exists, since the returned value is
// built before locals are destroyed.
tool_run run_tool(const std::string& args, const std::string& shell_prefix = "") {
  scratch_dir errdir;
  const std::string errfile = errdir.file("stderr");
  const auto r = run_command(shell_prefix + tool + " " + args + " 2>" + errfile);
  return {r.status, r.output, read_file(errfile)};
}

// True only when the first newline is the last character: for ab and a newline, 2 == 3 - 1. Empty
// text needs its own test, because size() - 1 would wrap to npos and equal the failed find.
bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

// The value on the line "<key> <value>" of the tool's output, or NaN.
double value_after(const std::string& out, const std::string& key) {
  // The leading newline ties the key to the start of a line, so a key on the very first line is
  // found only if the caller puts a newline in front. The number follows newline, key and blank,
  // which for area is at + 4 + 2.
  const size_t at = out.find("\n" + key + " ");
  // NaN equals nothing and lies near nothing, so a missing line fails the caller's comparison.
  if (at == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + at + key.size() + 2, nullptr);
}

TEST(MeshTool, HelpDocumentsEveryOption) {
  const tool_run r = run_tool("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--n N", "--nx N", "--ny N", "--nz N", "--niter K", "--level L", "--bailout B", "--lower X,Y,Z",
        "--upper X,Y,Z", "--out PATH", "--format ascii|binary", "--area-only", "--help"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

TEST(MeshTool, BadOptionsAndUnwritablePathsExitWithTwoAndWriteNothing) {
  scratch_dir dir;
  const std::string out = " --out " + dir.file("m.stl");
  struct bad_case {
    std::string args;
    const char* says;
  };
  const bad_case cases[] = {
      {"--bogus" + out, "--bogus"},
      {"--n abc" + out, "--n 'abc'"},
      {"--n 0" + out, "--n '0'"},
      {"--n -4" + out, "--n '-4'"},
      {"--nx 1.5" + out, "--nx '1.5'"},
      {"--n", "needs a value"},
      {"--niter -1" + out, "--niter '-1'"},
      {"--level nan" + out, "--level 'nan'"},
      {"--level 1e39" + out, "--level '1e39'"},
      {"--level '2 x'" + out, "--level '2 x'"},
      {"--n 8x" + out, "--n '8x'"},
      {"--n \"$(printf '8\\n9')\"" + out, "--n '8\\x0a9'"},
      {"\"$(printf -- '--bad\\r')\"" + out, "'--bad\\x0d'"},
      {"--lower 1e39,0,0" + out, "--lower '1e39,0,0'"},
      {"--lower 1,2" + out, "--lower '1,2'"},
      {"--lower 0,0,0 --upper 1,0,1" + out, "lower corner"},
      {"--lower 0,0,2 --upper 1,1,1" + out, "lower corner"},
      {"--lower -3e38,-3e38,-3e38 --upper 3e38,3e38,3e38" + out, "too large for single precision"},
      {"--lower -1e20,0,0 --upper 1e20,1,1 --n 4" + out, "too large for single precision"},
      {"--bailout 1000 --area-only", "bailout radius must be at most 200"},
      {"--bailout 3e38 --level 3e38" + out, "bailout radius must be at most 200"},
      {"--fast-power --bailout 200.0001" + out, "bailout radius must be at most 200"},
      {"--lower -1e9,-1,-1 --upper 1,1,1" + out, "within +-2^29"},
      {"--format stl" + out, "--format 'stl'"},
      {"--out " + dir.file("m.xyz"), "cannot tell the format of"},
      {"--out " + dir.file("m.\x01\x1b[2J"), "m.\\x01\\x1b[2J': give --format"},
      {"--n 8 --out -", "cannot tell the format of '-'"},
      {"--area-only=yes", "takes no value"},
      {"--n 100000" + out, "too large"},
      {"--area-only" + out, "--area-only"},
      {"--precision double" + out, "give --area-only"},
      {"--precision quad --area-only", "expected float or double"},
      {"--n 8", "--out"},
      {"positional" + out, "positional"},
      {"--out " + dir.file("missing/m.stl"), "missing/m.stl"},
      {"--format ply --out " + dir.path, "Is a directory"},
      {"--simplify 0" + out, "--simplify '0'"},
      {"--simplify 1.5" + out, "--simplify '1.5'"},
      {"--simplify -0.5" + out, "--simplify '-0.5'"},
      {"--simplify nan" + out, "--simplify 'nan'"},
      {"--simplify 0.5x" + out, "--simplify '0.5x'"},
      {"--simplify 0.5 --slab 0" + out, "--slab '0'"},
      {"--slab 8" + out, "give --simplify RATIO too"},
  };
  // --simplify's combinations, where the simplifier is built; elsewhere it is refused as such.
#if defined(RUVIDEZ_WITH_SIMPLIFY)
  const bad_case simplify_cases[] = {
      {"--simplify 0.5 --format ascii" + out, "not the mesh pass's ASCII STL"},
      {"--simplify 0.5 --area-only", "leave out --simplify"},
  };
#else
  const bad_case simplify_cases[] = {{"--simplify 0.5" + out, "this build has none"}};
#endif
  std::vector<bad_case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(simplify_cases), std::end(simplify_cases));
  for (const bad_case& c : all) {
    const tool_run r = run_tool(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(one_line(r.err)) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args << ": nothing is computed";
    EXPECT_TRUE(files_in(dir.path).empty()) << c.args;
  }
}

// Numbers are what strtol and strtof accept in full, blanks around them
// allowed: a blank before and a blank after are the same, and a number too
// small to be a normal float is still a finite one.
TEST(MeshTool, NumbersAreReadAsStrtolAndStrtofReadThem) {
  RUVIDEZ_REQUIRE_DEVICE();
  const tool_run plain = run_tool("--n 6 --niter 0 --level 1 --area-only");
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Each spelling means the same grid as the plain run: 0x1p0 is hexadecimal for 1, and the
  // written corners of -1.2 and 1.2 must equal the tool's defaults.
  for (const char* args : {"--n ' 6' --niter 0 --level 1", "--n '6 ' --niter 0 --level 1",
                           "--n +6 --niter ' 0 ' --level 1.0", "--n 6 --niter 0 --level ' 0x1p0 '",
                           "--n 6 --niter 0 --level 1 --lower ' -1.2 , -1.2,-1.2 ' --upper '1.2, 1.2 ,1.2'"}) {
    const tool_run r = run_tool(std::string(args) + " --area-only");
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, plain.out) << args;
  }
  // 1e-40 lies below the smallest normal float, about 1.2e-38, where strtof may set ERANGE
  // although the result is usable.
  const tool_run subnormal = run_tool("--n 6 --niter 0 --level 1e-40 --area-only");
  EXPECT_EQ(subnormal.status, 0) << subnormal.err;
  EXPECT_EQ(value_after("\n" + subnormal.out, "area"), 0.0) << "a sphere of radius 1e-40 has no area on this grid";
}

// --precision double --area-only: the double pass's exact sum, printed to 17 digits, which the survey's double
// row of the same grid gives too; the float area lies within float noise of it.
TEST(MeshTool, TheDoubleAreaIsTheSurveysDoubleArea) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string grid = " --n 24 --niter 6";
  for (const std::string map : {"", " --fast-power"}) {
    SCOPED_TRACE(map);
    const tool_run d = run_tool(grid + map + " --area-only --precision double");
    ASSERT_EQ(d.status, 0) << d.err;
    const tool_run f = run_tool(grid + map + " --area-only");
    ASSERT_EQ(f.status, 0) << f.err;
    const auto survey = ruvidez_test::run_capturing(program("ruvidez_survey") + " --niter 6 --n 24 --precision double" +
                                                    map + " --csv " + dir.file("d.csv") + " > /dev/null");
    ASSERT_EQ(survey.status, 0) << survey.err;
    const std::string csv = read_file(dir.file("d.csv"));
    const std::string row = csv.substr(csv.find("\n6,24,") + 1);
    std::string field;
    size_t at = 0;
    for (int column = 0; column < 12; ++column) {  // area is the twelfth column
      const size_t comma = row.find(',', at);
      field = row.substr(at, comma - at);
      at = comma + 1;
    }
    EXPECT_EQ(d.out, "area " + field + "\n");
    EXPECT_NEAR(value_after("\n" + f.out, "area"), std::stod(field), 1e-5 * std::stod(field));
  }
}

marchingtet_pars small_fractal() {
  return ruvidez_test::grid(cuvec3f(-1.2f, -1.0f, -1.2f), cuvec3f(1.2f, 1.4f, 1.1f), 14, 12, 10, 6, 2.0f);
}
const std::string small_fractal_args = "--n 12 --nx 14 --nz 10 --niter 6 --lower -1.2,-1,-1.2 --upper=1.2,1.4,1.1";

TEST(MeshTool, WritesExactlyWhatTheLibraryWritesAndPrintsCountAndArea) {
  RUVIDEZ_REQUIRE_DEVICE();
  bagoftriangles bag;
  capture_stdout([&] { marchingtets_gpu(small_fractal(), &bag); });
  ASSERT_GT(bag.triangle_count(), 100);
  double area = 0.0;
  for (int i = 0; i < bag.triangle_count(); ++i) area += bag_triangle(bag, i).area();

  // Binary STL (the default for .stl) is the indexed mesh's; ASCII the mesh pass's.
  mt_indexed_mesh mesh;
  ASSERT_EQ(mt_indexed_mesh_pass(small_fractal(), mt_power_map::standard, &mesh), ruvidez::kelcu_success);
  double mesh_area = 0.0;
  for (long f = 0; f < mesh.nfaces; ++f) {
    triangle t;
    for (int v = 0; v < 3; ++v) {
      const float* p = mesh.vertices + 3L * mesh.faces[3 * f + v];
      t.p[v] = cuvec3f(p[0], p[1], p[2]);
    }
    mesh_area += t.area();
  }

  struct format_case {
    const char* format;
    bool indexed;
  };
  for (const format_case& c :
       {format_case{"", true}, format_case{" --format ascii", false}, format_case{" --format binary", true}}) {
    scratch_dir dir;
    const std::string mine = dir.file("tool.stl");
    const tool_run r = run_tool(small_fractal_args + c.format + " --out " + mine);
    ASSERT_EQ(r.status, 0) << c.format << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.format;
    const double want_area = c.indexed ? mesh_area : area;
    EXPECT_EQ(value_after(r.out, "triangles"), c.indexed ? mesh.nfaces : bag.triangle_count()) << r.out;
    EXPECT_NEAR(value_after(r.out, "area"), want_area, 1e-8 * want_area) << r.out;
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"tool.stl"}) << c.format << ": no temporary file left";

    scratch_dir other;
    const std::string library = other.file("library.stl");
    if (c.indexed) {
      FILE* fp = std::fopen(library.c_str(), "wb");
      ASSERT_NE(fp, nullptr);
      EXPECT_EQ(save_stl_binary_stream(mesh, fp), ruvidez::kelcu_success);
      std::fclose(fp);
    } else {
      ASSERT_EQ(bag.save_stl(library.c_str()), ruvidez::kelcu_success);
    }
    EXPECT_TRUE(read_file(mine) == read_file(library)) << c.format << ": the tool's file differs from the library's";
  }
}

// The pool's threads share each plane's rows (their extraction, numbering
// and faces, and the formatting of the files' bytes): the files and the
// printed figures are the same bytes on any count of them, and PLY down a
// pipe (a counting sweep, then the writing sweeps) is the PLY file's bytes.
// The default count takes every processor the test may use, so there the
// writer thread takes turns with the pass's threads. The box cuts the
// surface at its faces, so its first and last planes have faces too.
TEST(MeshTool, AnyThreadCountWritesTheSameBytes) {
  RUVIDEZ_REQUIRE_DEVICE();
  const std::string grid = "--n 41 --niter 12 --lower -1.1,-0.7,-1.3 --upper 0.9,1.3,0.5";
  const char* const names[] = {"m.ply", "m.stl", "m.obj", "m.glb"};
  scratch_dir dir;
  std::string want[4];
  for (const char* threads : {"1", "2", "7", ""}) {
    const std::string env = *threads != '\0' ? std::string("RUVIDEZ_HOST_THREADS=") + threads + " " : "";
    for (int f = 0; f < 4; ++f) {
      const tool_run r = run_tool(grid + " --out " + dir.file(names[f]), env);
      ASSERT_EQ(r.status, 0) << threads << " threads, " << names[f] << ": " << r.err;
      const std::string got = r.out + read_file(dir.file(names[f]));
      if (want[f].empty()) want[f] = got;
      EXPECT_GT(got.size(), 100000u) << names[f];
      EXPECT_TRUE(got == want[f]) << threads << " threads: " << names[f] << " differs";
    }
    run_tool(grid + " --format ply --out - 2>" + dir.file("piped.err") + " | cat > " + dir.file("piped.ply"), env);
    EXPECT_TRUE(read_file(dir.file("piped.ply")) == read_file(dir.file("m.ply")))
        << threads << " threads: the piped PLY differs: " << read_file(dir.file("piped.err"));
  }
}

#if defined(RUVIDEZ_WITH_SIMPLIFY)
// --simplify's slabs are cut by the mesh alone and joined in order, so the
// simplified file and the printed figures are the same bytes on any count
// of the pool's threads too (the pass over the joined mesh included).
TEST(MeshTool, TheSimplifiedMeshIsTheSameBytesOnAnyThreadCount) {
  RUVIDEZ_REQUIRE_DEVICE();
  const std::string args = "--n 40 --niter 32 --simplify 0.03 --slab 6 --out ";
  scratch_dir dir;
  std::string want;
  for (const char* threads : {"1", "2", "7"}) {
    const tool_run r = run_tool(args + dir.file("s.ply"), std::string("RUVIDEZ_HOST_THREADS=") + threads + " ");
    ASSERT_EQ(r.status, 0) << threads << " threads: " << r.err;
    const std::string got = r.out + read_file(dir.file("s.ply"));
    if (want.empty()) want = got;
    EXPECT_GT(got.size(), 10000u);
    EXPECT_TRUE(got == want) << threads << " threads: the simplified PLY differs";
  }
}
#endif

TEST(MeshTool, AreaOnlyPrintsTheAreaPassAndWritesNothing) {
  RUVIDEZ_REQUIRE_DEVICE();
  float area = 0.0f;
  capture_stdout([&] { area = marchingtets_area_gpu(small_fractal()); });
  scratch_dir dir;
  // Running inside the scratch directory brings any file written under a relative name into the
  // place that is checked.
  const tool_run r = run_tool(small_fractal_args + " --area-only", "cd " + dir.path + " && ");
  ASSERT_EQ(r.status, 0) << r.err;
  char expected[40];
  std::snprintf(expected, sizeof expected, "area %.9g\n", static_cast<double>(area));
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(files_in(dir.path).empty());
}

TEST(MeshTool, FailedWritesExitWithOneAndLeaveNoFile) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  struct write_case {
    const char* what;
    std::string args;
    std::string shell_prefix;
    const char* says;
  };
  // The file-size limit stands in for a full disk where the file would really be
  // created: the writer fails part way through a regular file. The full disk
  // is /dev/full through a link of a scratch folder, which a wrong rename
  // would replace instead of the machine's device.
  scratch_dir devices;
  const std::string full = devices.file("full");
  std::filesystem::create_symlink("/dev/full", full);
  const write_case cases[] = {
      {"full disk, ascii", "--n 8 --format ascii --out " + full, "", "No space left on device"},
      {"full disk, binary", "--n 8 --format binary --out " + full, "", "No space left on device"},
      {"full disk, ply", "--n 8 --format ply --out " + full, "", "No space left on device"},
      {"full disk, obj", "--n 8 --format obj --out " + full, "", "No space left on device"},
      {"full disk, glb", "--n 8 --format glb --out " + full, "", "No space left on device"},
      {"file-size limit, ascii", "--n 8 --format ascii --out " + dir.file("m.stl"), "ulimit -f 2; ", "File too large"},
      {"file-size limit, binary", "--n 8 --out " + dir.file("m.stl"), "ulimit -f 2; ", "File too large"},
      {"file-size limit, ply", "--n 8 --out " + dir.file("m.ply"), "ulimit -f 2; ", "File too large"},
      {"file-size limit, obj", "--n 8 --out " + dir.file("m.obj"), "ulimit -f 2; ", "File too large"},
      {"file-size limit, glb", "--n 8 --normals --out " + dir.file("m.glb"), "ulimit -f 2; ", "File too large"},
  };
  for (const write_case& c : cases) {
    const tool_run r = run_tool(c.args, c.shell_prefix);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_TRUE(one_line(r.err)) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(files_in(dir.path).empty()) << c.what << ": a partial file was left";
    EXPECT_EQ(r.out.find("triangles "), std::string::npos) << c.what << ": figures of a mesh that was not written";
  }
}

// A PLY file goes through an unnamed spill beside it: a disk with room for
// the spill and the file is enough, and the writer takes no more (it takes
// the file's room while the pass runs, never past what it has spilled); the
// file is the same bytes on one thread and on seven, which copy the spill
// into place in shares. A disk without room for the spill fails in one line
// and leaves nothing. (In between, the copy gives the spill's room back as it
// goes, and may or may not fit.) Each disk is a tmpfs of its size in a
// private mount namespace.
TEST(MeshTool, APlyNeedsDiskRoomForItsSpillAndItselfAndAFullDiskLeavesNothing) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string disk = dir.file("disk");
  std::filesystem::create_directory(disk);
  if (run_command("unshare -m mount -t tmpfs none " + disk).status != 0)
    GTEST_SKIP() << "no private mount namespace with a tmpfs of its own here";
  const std::string grid = "--n 96 --niter 32 --out ";
  const tool_run one = run_tool(grid + dir.file("want.ply"));
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string want = read_file(dir.file("want.ply"));
  ASSERT_GT(want.size(), 37u << 19) << "the disk sizes below are made for a PLY of 18.5 to 19 MiB";
  ASSERT_LT(want.size(), 19u << 20);
  struct disk_case {
    const char* size;  // of the tmpfs
    const char* threads;
    int status;
  };
  const disk_case cases[] = {
      {"38m", "1", 0},  // the spill and the file: 37.8 MiB
      {"38m", "7", 0},
      {"12m", "7", 1},
  };
  for (const disk_case& c : cases) {
    SCOPED_TRACE(std::string("a disk of ") + c.size + ", " + c.threads + " threads");
    const std::string job = "mount -t tmpfs -o size=" + std::string(c.size) + " none " + disk +
                            " && RUVIDEZ_HOST_THREADS=" + c.threads + " " + tool + " " + grid + disk + "/m.ply 2>" +
                            dir.file("err") + "; echo status $?; ls -A " + disk + "; cat " + disk + "/m.ply >" +
                            dir.file("copy.ply") + " 2>/dev/null";
    const auto r = run_command("unshare -m sh -c '" + job + "'");
    const std::string err = read_file(dir.file("err"));
    const size_t at = r.output.find("status ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const std::string listed = r.output.substr(r.output.find('\n', at) + 1);
    EXPECT_EQ(r.output.substr(at, r.output.find('\n', at) - at), "status " + std::to_string(c.status)) << err;
    if (c.status == 0) {
      EXPECT_EQ(listed, "m.ply\n") << "the spill is unnamed: nothing but the mesh is left";
      EXPECT_TRUE(read_file(dir.file("copy.ply")) == want) << "the file differs from the one on a roomy disk";
    } else {
      EXPECT_EQ(listed, "") << "a failed run leaves nothing on the disk";
      EXPECT_TRUE(one_line(err)) << err;
      EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
      EXPECT_EQ(r.output.find("triangles "), std::string::npos) << "figures of a mesh that was not written";
    }
    std::filesystem::remove(dir.file("copy.ply"));
  }
}

TEST(MeshTool, TheUnitSphereIsClosedWithOutwardFacets) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string stl = dir.file("sphere.stl");
  // No sample of this grid lies on the sphere, so no facet is degenerate.
  const tool_run r = run_tool(
      "--n 18 --niter 0 --level 1 --lower -1.3,-1.25,-1.2 --upper 1.2,1.3,1.25 --format binary"
      " --out " +
      stl);
  ASSERT_EQ(r.status, 0) << r.err;
  // The area of a unit sphere is 4 pi, about 12.566; flat facets only approximate it, hence the
  // wide tolerance.
  EXPECT_NEAR(value_after(r.out, "area"), 4 * 3.14159265, 0.05) << r.out;
  const auto check = run_command(std::string(RUVIDEZ_PYTHON) +
                                 " " RUVIDEZ_SOURCE_DIR "/tests/levelset/stl_check.py closed " + stl + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
