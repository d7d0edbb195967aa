// The runtime stand-in's worker pool starting with each of its allocations
// failing in turn: it starts the workers it can (at least the launching
// thread), says so in one line, throws nothing, and the passes on it give
// the same bits. A process starts its pool once, so each fault runs in a
// child: this test program again, with the fault to inject in its
// environment (the --gtest_list_tests it is given only keeps it short should
// it ever get past its own work).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "allocation_failures/fault_loop.hpp"
#include "cuda_standin/launch.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using alloc_faults::armed_run;
using alloc_faults::at_fault;
using alloc_faults::bits_of;
using alloc_faults::fault_loop;
using ruvidez::kelcu_success;

const ruvidez::fractallevelset::marchingtet_pars pars =
    ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 7, 6, 5, 4, 2.0f);

constexpr const char* fault_variable = "RUVIDEZ_TEST_POOL_START_FAULT";

std::string hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    text += digits;
  }
  return text;
}

// The child: this program started again by the test below, with the fault
// in its environment. It starts its pool under that fault, measures the area
// on the pool, prints both and ends before any test runs.
bool run_as_child() {
  const char* fault = std::getenv(fault_variable);
  if (fault == nullptr) return false;
  int members = 0;
  const armed_run r = alloc_faults::run_armed(std::atol(fault), [&] { members = cuda_standin::pool_size(); });
  float area = 0.0f;
  const int status = marchingtets_area_gpu_checked(pars, &area);
  std::printf("pool start: fired %d threw %d host %ld members %d status %d area %s\n", r.fired ? 1 : 0, r.threw ? 1 : 0,
              r.host, members, status, hex(bits_of(area)).c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
const bool is_child = run_as_child();

struct child_report {
  armed_run run;
  int members = -1;
  int status = -1;
  std::string area;
};

child_report start_in_child(long k, const std::string& threads, ruvidez_test::program_run* p) {
  *p = ruvidez_test::run_capturing(std::string(fault_variable) + "=" + std::to_string(k) + " RUVIDEZ_HOST_THREADS='" +
                                   threads + "' '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                                   "' --gtest_list_tests");
  child_report c;
  const size_t at = p->out.find("pool start: ");
  if (at == std::string::npos) return c;
  std::istringstream in(p->out.substr(at + 12));
  std::string word;
  int fired = 0, threw = 0;
  in >> word >> fired >> word >> threw >> word >> c.run.host >> word >> c.members >> word >> c.status >> word >> c.area;
  c.run.fired = fired != 0;
  c.run.threw = threw != 0;
  return c;
}

TEST(PoolStartUnderAllocationFailure, StartsTheThreadsItCanAndThrowsNothing) {
  float area = 0.0f;
  ruvidez_test::capture_stdout([&] { ASSERT_EQ(marchingtets_area_gpu_checked(pars, &area), kelcu_success); });
  const std::string reference = hex(bits_of(area));
  struct start_case {
    const char* what;
    const char* threads;  // RUVIDEZ_HOST_THREADS
    int wanted;           // members asked for; 0: the machine's hardware threads
  };
  const start_case cases[] = {
      {"worker pool start, 4 threads", "4", 4},
      {"worker pool start, a long setting that is not a number", "four threads, if you please", 0},
  };
  for (const start_case& c : cases) {
    fault_loop(c.what, [&](long k) {
      ruvidez_test::program_run p;
      const child_report got = start_in_child(k, c.threads, &p);
      EXPECT_EQ(p.status, 0) << at_fault(c.what, k) << "\n" << p.out << p.err;
      EXPECT_EQ(got.status, kelcu_success) << at_fault(c.what, k) << ": the area pass on the pool";
      EXPECT_EQ(got.area, reference) << at_fault(c.what, k) << ": the area on the pool";
      EXPECT_GE(got.members, 1) << at_fault(c.what, k);
      if (c.wanted > 0) {
        EXPECT_LE(got.members, c.wanted) << at_fault(c.what, k);
      }
      // Only the pool's own lines: the setting replaced, the threads it could not start.
      std::istringstream lines(p.err);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("ruvidez: ", 0), 0u) << at_fault(c.what, k) << ": " << line;
      }
      if (k > 0 && got.run.fired && c.wanted > 0 && got.members < c.wanted) {
        EXPECT_NE(p.err.find("could start only " + std::to_string(got.members) + " of " + std::to_string(c.wanted) +
                             " threads"),
                  std::string::npos)
            << at_fault(c.what, k) << "\n"
            << p.err;
      }
      return got.run;
    });
  }
}

}  // namespace
