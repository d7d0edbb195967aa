// The host backend's settings in the environment besides the thread count:
// RUVIDEZ_HOST_ENGINE (the host engine on or off) and RUVIDEZ_HOST_ISA (the
// SIMD math's instruction set). A value the program does not know is named
// in one line on standard error, and the default is used, so the result is
// the same bits as without the variable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/test_support.hpp"

namespace {

using ruvidez_test::program;
using ruvidez_test::program_command;
using ruvidez_test::program_run;
using ruvidez_test::run_capturing;

TEST(HostSettings, AnUnknownEngineOrInstructionSetIsNamedAndTheDefaultUsed) {
  if (access(program("ruvidez_mesh").c_str(), X_OK) != 0) {
    GTEST_SKIP() << "ruvidez_mesh is not built here (RUVIDEZ_BUILD_TOOLS=OFF, as in the cross build)";
  }
  const std::string mesh = program_command("ruvidez_mesh") + " --n 10 --niter 8 --area-only";
  const program_run reference = run_capturing("unset RUVIDEZ_HOST_ENGINE RUVIDEZ_HOST_ISA; " + mesh);
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(reference.err, "");
  struct setting_case {
    const char* assignment;
    const char* says;  // nullptr: accepted without a word
  };
  const setting_case cases[] = {
      {"RUVIDEZ_HOST_ENGINE=on", nullptr},
      {"RUVIDEZ_HOST_ENGINE=off", nullptr},
      {"RUVIDEZ_HOST_ENGINE=0", nullptr},
      {"RUVIDEZ_HOST_ENGINE=1", nullptr},
      {"RUVIDEZ_HOST_ENGINE=portable", "RUVIDEZ_HOST_ENGINE='portable' is not on, off, 1 or 0; using on"},
      {"RUVIDEZ_HOST_ENGINE=", "RUVIDEZ_HOST_ENGINE='' is not"},
      {"RUVIDEZ_HOST_ENGINE=OFF", "RUVIDEZ_HOST_ENGINE='OFF' is not"},
      {"RUVIDEZ_HOST_ISA=portable", nullptr},
      {"RUVIDEZ_HOST_ISA=avx9", "RUVIDEZ_HOST_ISA='avx9' is not an instruction set this build holds"},
      {"RUVIDEZ_HOST_ISA=", "RUVIDEZ_HOST_ISA='' is not"},
      {"RUVIDEZ_HOST_ISA=\"$(printf 'a\\tb')\"", "RUVIDEZ_HOST_ISA='a\\x09b' is not"},
  };
  for (const setting_case& c : cases) {
    SCOPED_TRACE(c.assignment);
    const program_run r = run_capturing(std::string(c.assignment) + " " + mesh);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out) << "every setting gives the same bits";
    if (c.says == nullptr) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
