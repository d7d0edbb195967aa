// The layering check (tools/layering/folder_includes.py): this tree keeps to
// the table of allowed folder edges in docs/architecture.md, and the check
// fails on a tree that includes across a forbidden edge or round a cycle.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_support.hpp"

namespace {

using ruvidez_test::program_run;
using ruvidez_test::run_capturing;
using ruvidez_test::scratch_dir;

const std::string check =
    std::string(RUVIDEZ_PYTHON) + " " + RUVIDEZ_SOURCE_DIR + "/tools/layering/folder_includes.py ";

TEST(Layering, ThisTreeKeepsToItsTable) {
  const program_run r = run_capturing(check + RUVIDEZ_SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("levelset       -> util"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FORBIDDEN"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CYCLE"), std::string::npos) << r.out;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A tree of three folders whose table allows math -> util and, in `extra`, more.
void make_tree(const scratch_dir& d, const std::string& extra) {
  for (const char* folder : {"docs", "util", "util/detail", "math", "cuda_standin", "cuda_standin/detail"}) {
    ASSERT_EQ(run_capturing("mkdir -p " + d.file(folder)).status, 0);
  }
  write(d.file("docs/architecture.md"),
        "# Layers\n<!-- allowed folder edges -->\n| folder | may include |\n"
        "| --- | --- |\n| `math` | `util` |\n" +
            extra + "<!-- end of allowed folder edges -->\n");
  write(d.file("math/a.hpp"), "#include \"util/b.hpp\"\n#include <vector>\n");
  write(d.file("util/b.hpp"), "#pragma once\n");
}

TEST(Layering, AForbiddenEdgeOrACycleFailsTheCheck) {
  struct tree_case {
    const char* what;
    const char* table_rows;  // beyond math -> util
    const char* from;        // a file and what it includes
    const char* includes;
    int status;
    const char* marked;  // the line and its mark, or nullptr for none
  };
  const tree_case cases[] = {
      {"allowed edges only", "| `util` | `cuda_standin` |\n", "util/c.cpp", "cuda_standin/d.hpp", 0, nullptr},
      {"an edge the table does not list", "", "util/c.cpp", "cuda_standin/d.hpp", 1,
       "util           -> cuda_standin   (1 includes)  FORBIDDEN"},
      {"a cycle through a detail folder, though the table allows it",
       "| `util` | `cuda_standin` |\n| `cuda_standin` | `util` |\n", "cuda_standin/detail/pool.cpp", "util/b.hpp", 1,
       "cuda_standin   -> util           (1 includes)  CYCLE"},
  };
  for (const tree_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir d;
    make_tree(d, c.table_rows);
    write(d.file("cuda_standin/d.hpp"), "#pragma once\n");
    write(d.file("util/c.cpp"), "#include \"cuda_standin/d.hpp\"\n");
    write(d.file(c.from), std::string("#include \"") + c.includes + "\"\n");
    const program_run r = run_capturing(check + d.path);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.marked != nullptr) {
      EXPECT_NE(r.out.find(c.marked), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, "") << r.err;
    }
  }
}

TEST(Layering, ATreeWithoutItsTableIsRefused) {
  scratch_dir d;
  ASSERT_EQ(run_capturing("mkdir -p " + d.file("docs") + " " + d.file("util")).status, 0);
  write(d.file("docs/architecture.md"), "# no table here\n");
  const program_run r = run_capturing(check + d.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("has no table"), std::string::npos) << r.err;
}

}  // namespace
