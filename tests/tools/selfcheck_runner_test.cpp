// ruvidez_selfcheck: lists its checks, runs them by name, rejects unknown names.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

using ruvidez_test::program;
using ruvidez_test::run_command;

TEST(SelfcheckRunner, ListsTheChecksOneALine) {
  const auto r = run_command(program("ruvidez_selfcheck"));
  EXPECT_EQ(r.status, 0);
  for (const char* name : {"test_tetorientation\n", "test_mtcube_triangulation\n", "test_cuarray\n"}) {
    EXPECT_NE(r.output.find(name), std::string::npos) << name;
  }
}

TEST(SelfcheckRunner, RunsNamedChecksInOrderAndRejectsUnknownOnes) {
  const auto r = run_command(program("ruvidez_selfcheck") + " test_mtcube_triangulation no_such_check 2>/dev/null");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output.rfind("Cube (0.000, 0.000, 0.000): 0 tris, 0.000 area\n", 0), 0u);
  const auto err = run_command(program("ruvidez_selfcheck") + " no_such_check 2>&1 >/dev/null");
  EXPECT_NE(err.output.find("no_such_check"), std::string::npos);
}

TEST(SelfcheckRunner, AnUnknownNameIsReportedOnOneLineWhateverItHolds) {
  // A newline and an escape in the name must not break the line or reach the terminal raw.
  const auto r = ruvidez_test::run_capturing(program("ruvidez_selfcheck") + " \"$(printf 'bad\\nname\\033[2J')\"");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ruvidez_selfcheck: unknown self-check 'bad\\x0aname\\x1b[2J' (run without arguments for the list)\n");
}

}  // namespace
