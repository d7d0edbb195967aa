// Where ruvidez_mesh writes: only a regular file (or a new one) is replaced
// by a rename; devices, FIFOs and links are written directly and survive;
// a mesh on standard output is exactly the STL, with every message on
// standard error; a reader that goes away ends the run with exit 1; the
// figures come only after a successful write; a long file name works.
//
// The device cases run in a private mount namespace with its own /dev
// (run_with_private_dev), never against the machine's /dev.
#include <gtest/gtest.h>
#include <limits.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using ruvidez_test::private_mounts_available;
using ruvidez_test::program;
using ruvidez_test::program_run;
using ruvidez_test::read_file;
using ruvidez_test::run_capturing;
using ruvidez_test::run_surveying_private_dev;
using ruvidez_test::scratch_dir;

const std::string tool = program("ruvidez_mesh");
// About 700 KB of ASCII STL: more than a pipe holds, so a writer must wait for its reader.
const std::string grid = "--n 8 --niter 8 --format ascii";

// The iteration order is unspecified, so callers compare only the number of names or a list of
// one.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the tool itself (its pass's messages aside).
std::vector<std::string> tool_lines(const std::string& err) {
  std::vector<std::string> mine;
  for (const auto& l : lines_of(err)) {
    // rfind with position 0 can match only at the start, so a line that merely contains the prefix
    // is left out.
    if (l.rfind("ruvidez_mesh: ", 0) == 0) mine.push_back(l);
  }
  return mine;
}

// The file the tool writes for grid and format into a fresh regular file.
std::string reference_mesh(const std::string& format) {
  // The caller gets the bytes, not a path. A failed run is recorded by EXPECT, since ASSERT
  // returns without a value and cannot stand in a function that returns a string.
  scratch_dir dir;
  const program_run r = run_capturing(tool + " " + grid + " --format " + format + " --out " + dir.file("m.stl"));
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir.file("m.stl"));
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body; inside a helper function it would leave only the helper.
#define RUVIDEZ_REQUIRE_PRIVATE_MOUNTS()                                                                         \
  do {                                                                                                           \
    if (!private_mounts_available()) GTEST_SKIP() << "no private mount namespace here (unshare -m not allowed)"; \
  } while (0)

TEST(MeshOutput, DevicesAndLinksAreWrittenInPlaceAndNeverReplaced) {
  RUVIDEZ_REQUIRE_DEVICE();
  RUVIDEZ_REQUIRE_PRIVATE_MOUNTS();
  const std::string ascii = reference_mesh("ascii");
  scratch_dir dir;
  struct device_case {
    const char* what;
    std::string args;
    int status;
    std::string stdout_file;  // where standard output was redirected, or ""
  };
  const device_case cases[] = {
      {"/dev/stdout redirected to a file", "--out /dev/stdout > " + dir.file("out.txt"), 0, dir.file("out.txt")},
      {"/proc/self/fd/1 redirected to a file", "--out /proc/self/fd/1 > " + dir.file("fd1.txt"), 0,
       dir.file("fd1.txt")},
      {"/dev/null", "--out /dev/null > " + dir.file("lines.txt"), 0, ""},
      {"/dev/full", "--out /dev/full > " + dir.file("lines.txt"), 1, ""},
  };
  for (const device_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Standard error goes to a file and every case redirects standard output, which leaves r.out
    // with the survey of the private /dev alone.
    const program_run r = run_surveying_private_dev(tool + " " + grid + " " + c.args + " 2>" + dir.file("err.txt"));
    const std::string err = read_file(dir.file("err.txt"));
    EXPECT_EQ(r.status, c.status) << err << r.err;
    EXPECT_EQ(r.out, ruvidez_test::private_dev_untouched);
    if (!c.stdout_file.empty()) {
      EXPECT_TRUE(read_file(c.stdout_file) == ascii) << "standard output holds exactly the mesh";
      EXPECT_NE(err.find("triangles "), std::string::npos) << "the figures moved to standard error: " << err;
    }
    // Each redirection truncates lines.txt, so anything printed in the /dev/null case is gone
    // before the /dev/full case is checked.
    if (c.status != 0) {
      ASSERT_EQ(tool_lines(err).size(), 1u) << err;
      EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
      EXPECT_EQ(read_file(dir.file("lines.txt")).find("triangles "), std::string::npos)
          << "no figures for a mesh that was not written";
    }
  }
}

TEST(MeshOutput, ALinkToARegularFileStaysALink) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string real = dir.file("real.stl");
  const std::string link = dir.file("link.stl");
  // The target does not exist yet, so the tool has to create real.stl through a dangling link.
  std::filesystem::create_symlink(real, link);
  const program_run r = run_capturing(tool + " " + grid + " --out " + link);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(read_file(real) == reference_mesh("ascii"));
  EXPECT_EQ(files_in(dir.path).size(), 2u);
}

TEST(MeshOutput, StandardOutputCarriesExactlyTheMesh) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const std::string format : {"ascii", "binary"}) {
    const std::string expected = reference_mesh(format);
    for (const std::string target : {"-", "/proc/self/fd/1"}) {
      SCOPED_TRACE(format + " to " + target);
      scratch_dir dir;
      const program_run r =
          run_capturing(tool + " " + grid + " --format " + format + " --out " + target + " | cat > " + dir.file("m"));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(read_file(dir.file("m")) == expected) << "the pipe carries the STL and nothing else";
      // The mesh pass's own line (ascii), or the indexed mesh's counts (binary), and the area.
      const char* count = format == "ascii" ? "marchingtets_gpu: triangle count = " : "vertices ";
      EXPECT_NE(r.err.find(count), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("\narea "), std::string::npos) << r.err;
      EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"m"}) << "no file named '-'";
    }
  }
}

TEST(MeshOutput, AReaderThatGoesAwayEndsTheRunWithOneLine) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  const std::string rc = dir.file("rc");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(run_capturing("mkfifo " + fifo).status, 0);
  struct reader_case {
    const char* what;
    std::string command;  // writes the tool's exit status to rc
  };
  const reader_case cases[] = {
      {"a pipe",
       "{ timeout 60 " + tool + " " + grid + " --out -; echo $? > " + rc + "; } | head -c 100 > " + dir.file("got")},
      // The reader has its own bound: a writer that never opens the FIFO must not leave it (and the test) waiting.
      {"a FIFO", "timeout 60 head -c 100 " + fifo + " > " + dir.file("got") + " & timeout 60 " + tool + " " + grid +
                     " --out " + fifo + "; echo $? > " + rc + "; wait"},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.what);
    const program_run r = run_capturing(c.command);
    EXPECT_EQ(read_file(rc), "1\n") << "124 means the writer hung: " << r.err;
    EXPECT_EQ(read_file(dir.file("got")).rfind("solid levelset\n", 0), 0u);
    const auto mine = tool_lines(r.err);
    ASSERT_EQ(mine.size(), 1u) << r.err;
    EXPECT_NE(mine[0].find("Broken pipe"), std::string::npos) << mine[0];
    EXPECT_EQ(r.err.find("triangles "), std::string::npos) << r.err;
  }
}

// Opening a FIFO for writing normally blocks until a reader comes, so timeout bounds the run. No
// device is required, as the refusal has to come before any computing.
TEST(MeshOutput, AFifoWithoutAReaderIsRefusedInBoundedTime) {
  scratch_dir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(run_capturing("mkfifo " + fifo).status, 0);
  const program_run r = run_capturing("timeout 60 " + tool + " " + grid + " --out " + fifo);
  EXPECT_EQ(r.status, 2) << "124 means the writer hung: " << r.err;
  EXPECT_EQ(r.out, "") << "nothing is computed";
  ASSERT_EQ(tool_lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("no process opened the FIFO for reading"), std::string::npos) << r.err;
}

TEST(MeshOutput, ANameAsLongAsTheDirectoryAllowsWorks) {
  RUVIDEZ_REQUIRE_DEVICE();
  scratch_dir dir;
  // With NAME_MAX at 255 this is 251 letters and 4 characters of suffix. A temporary name formed
  // by adding to it would be too long to create.
  const std::string name = std::string(NAME_MAX - 4, 'm') + ".stl";
  const program_run r = run_capturing(tool + " " + grid + " --out " + dir.file(name));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(dir.path), std::vector<std::string>{name});
  EXPECT_TRUE(read_file(dir.file(name)) == reference_mesh("ascii"));
}

}  // namespace
