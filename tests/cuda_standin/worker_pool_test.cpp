// The stand-in's worker pool as a program sees it: RUVIDEZ_HOST_THREADS is
// read strictly and a bad value is named on standard error; a platform that
// refuses threads or memory leaves a smaller pool that computes the same
// bits, never an exception out of the library.
#include <gtest/gtest.h>
#include <sched.h>

#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace {

using ruvidez_test::program;
using ruvidez_test::program_run;
using ruvidez_test::read_file;
using ruvidez_test::run_capturing;
using ruvidez_test::scratch_dir;

const std::string tool = program("ruvidez_mesh");
const std::string small_grid = " --n 10 --niter 8";

bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }

program_run with_threads(const std::string& setting, const std::string& args, const std::string& prefix = "") {
  return run_capturing(prefix + "RUVIDEZ_HOST_THREADS='" + setting + "' " + tool + args);
}

TEST(HostThreads, ASettingThatIsNotAPlainCountIsNamedAndReplaced) {
  const program_run reference = with_threads("1", small_grid + " --area-only");
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(reference.err, "");

  struct setting_case {
    const char* value;
    const char* says;  // nullptr: accepted without a word
  };
  const setting_case cases[] = {
      {"3", nullptr},
      {" 2 ", nullptr},
      {"+4", nullptr},
      {"abc", "not a positive whole number"},
      {"0", "not a positive whole number"},
      {"-1", "not a positive whole number"},
      {"", "not a positive whole number"},
      {"4x", "not a positive whole number"},
      {"2.5", "not a positive whole number"},
      {"100000", "above the cap of 1024 threads; using 1024"},
      {"99999999999999999999999", "above the cap of 1024 threads; using 1024"},
  };
  for (const setting_case& c : cases) {
    SCOPED_TRACE(std::string("RUVIDEZ_HOST_THREADS='") + c.value + "'");
    const program_run r = with_threads(c.value, small_grid + " --area-only");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out) << "any thread count gives the same bits";
    if (c.says == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(one_line(r.err)) << r.err;
      EXPECT_NE(r.err.find(std::string("RUVIDEZ_HOST_THREADS='") + c.value + "'"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("using"), std::string::npos) << r.err;
    }
  }
}

// Up to two processors of this process's affinity mask, as a taskset list ("3,7").
std::string two_allowed_processors(int* count) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  *count = 0;
  std::string list;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return list;
  for (int cpu = 0; cpu < CPU_SETSIZE && *count < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &mask)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    ++*count;
  }
  return list;
}

// The field under "threads" in the header of the survey's one-row CSV: its pool size.
std::string threads_field_of(const std::string& csv) {
  std::istringstream in(csv);
  std::string header, row;
  if (!std::getline(in, header) || !std::getline(in, row)) return "";
  std::istringstream names(header), values(row);
  for (std::string name, value; std::getline(names, name, ',') && std::getline(values, value, ',');) {
    if (name == "threads") return value;
  }
  return "";
}

// The default pool, and the one a bad setting falls back to, is as large as
// the processors this process may run on (taskset, a container's CPU set),
// not the machine's hardware threads.
TEST(HostThreads, TheDefaultAndABadSettingFollowTheAffinityMask) {
  int allowed = 0;
  const std::string cpus = two_allowed_processors(&allowed);
  ASSERT_GT(allowed, 0);
  scratch_dir dir;
  const std::string survey = program("ruvidez_survey") + " --n 8 --niter 4 --csv " + dir.file("t.csv");
  const std::string pinned = "taskset -c " + cpus + " ";
  const program_run plain = run_capturing("unset RUVIDEZ_HOST_THREADS; " + pinned + survey);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(threads_field_of(read_file(dir.file("t.csv"))), std::to_string(allowed));
  for (const char* bad : {"abc", "0"}) {
    SCOPED_TRACE(bad);
    const program_run r = run_capturing(std::string("RUVIDEZ_HOST_THREADS=") + bad + " " + pinned + survey);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("using " + std::to_string(allowed) + " threads"), std::string::npos) << r.err;
    EXPECT_EQ(threads_field_of(read_file(dir.file("t.csv"))), std::to_string(allowed));
  }
}

// The report shows the setting as one line: control characters escaped,
// a long setting cut, as the library shows outside text.
TEST(HostThreads, TheReportShowsAHostileSettingOnOneLine) {
  struct shown_case {
    std::string value;
    std::string shown;
  };
  const shown_case cases[] = {
      {"4\x1b[2J", "RUVIDEZ_HOST_THREADS='4\\x1b[2J'"},
      {"1\r2", "RUVIDEZ_HOST_THREADS='1\\x0d2'"},
      {std::string(70, '7') + "x", "RUVIDEZ_HOST_THREADS='" + std::string(60, '7') + "...'"},
  };
  for (const shown_case& c : cases) {
    const program_run r = with_threads(c.value, small_grid + " --area-only");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
  }
}

// An address-space limit makes thread creation fail part way (each thread
// reserves its stack); the address sanitizer needs more address space than
// any such limit allows, so these run in plain builds only.
#if defined(__SANITIZE_ADDRESS__)
#define RUVIDEZ_SKIP_UNDER_ASAN() GTEST_SKIP() << "an address-space limit cannot hold the address sanitizer"
#else
#define RUVIDEZ_SKIP_UNDER_ASAN() \
  do {                            \
  } while (0)
#endif

TEST(HostThreads, RefusedThreadsLeaveASmallerPoolWithTheSameResult) {
  RUVIDEZ_SKIP_UNDER_ASAN();
  scratch_dir dir;
  const program_run reference = with_threads("1", small_grid + " --out " + dir.file("reference.stl"));
  ASSERT_EQ(reference.status, 0) << reference.err;

  const program_run limited =
      with_threads("64", small_grid + " --out " + dir.file("limited.stl"), "ulimit -v 100000; ");
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, reference.out);
  EXPECT_TRUE(one_line(limited.err)) << limited.err;
  EXPECT_NE(limited.err.find("could start only"), std::string::npos) << limited.err;
  EXPECT_TRUE(read_file(dir.file("limited.stl")) == read_file(dir.file("reference.stl")));
}

TEST(HostThreads, APassThatCannotGetItsMemoryFailsWithItsMessage) {
  RUVIDEZ_SKIP_UNDER_ASAN();
  scratch_dir dir;
  // 160^3 cells hold about 3.6 million triangles: 130 MB for the triangle
  // buffer alone, twice that with its device copy, far above the limit.
  const program_run r =
      with_threads("2", " --n 160 --niter 8 --format ascii --out " + dir.file("m.stl"), "ulimit -v 150000; ");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("failed to allocate"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("m.stl")), "");
}

}  // namespace
