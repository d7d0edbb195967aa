// ruvidez_mirror_check on a sample of the floats: it checks every
// instruction set the processor has and reports no exception (the
// exhaustive run, a few processor minutes, is the tool's default).
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)

namespace {

using ruvidez_test::program;
using ruvidez_test::run_command;

TEST(MirrorCheck, SampledFloatsShowNoException) {
  const auto r = run_command(program("ruvidez_mirror_check") + " --stride 65521 --threads 2");
  EXPECT_EQ(r.status, 0) << r.output;
  // Every build holds the portable vocabulary.
  for (const char* line : {"sinf odd portable: 32648 arguments, 0 exceptions\n", "cosf even portable: 32648 arguments",
                           "atan2f odd in y portable: "}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
  }
  EXPECT_EQ(r.output.find("exception:"), std::string::npos) << r.output;
  EXPECT_EQ(run_command(program("ruvidez_mirror_check") + " --stride 0 2>/dev/null").status, 2);
}

}  // namespace

#endif
