// Runtime utilities: the worker-count rule, the error trap, the clock, the
// host-buffer allocation hook and the printable form of outside text.
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "util/defs.hpp"
#include "util/host_alloc.hpp"
#include "util/kelcu_cputhreading.hpp"
#include "util/kelcu_cudafunctions.hpp"
#include "util/kelcu_util.hpp"
#include "util/printable.hpp"

namespace {

using ruvidez::util::kelcpu_cputhreading_threadplan;
using ruvidez::util::kelcpu_cputhreading_threadplan_for;

TEST(ThreadPlan, FollowsTheWorkerRule) {
  // The expected counts follow one rule: one worker per whole 1024 of n, at most hardware_threads
  // - 2, at most 8, and never below 1. With 8 threads and n = 7 * 1024, seven by size is cut to 6;
  // with 3 threads, 4096 gives 4 by size but 3 - 2 = 1 by threads.
  struct plan_case {
    int hardware_threads, n, workers;
  };
  const plan_case cases[] = {
      {16, 1024, 1},    {16, 2047, 1},    {16, 2048, 2}, {16, 7 * 1024, 7},   {16, 16777216, 8}, {8, 16777216, 6},
      {8, 6 * 1024, 6}, {8, 7 * 1024, 6}, {4, 2048, 2},  {4, 16777216, 2},    {2, 16777216, 1},  {1, 16777216, 1},
      {0, 16777216, 1}, {16, 0, 1},       {16, -5, 1},   {16, 2147483647, 8}, {3, 4096, 1},
  };
  for (const plan_case& c : cases) {
    EXPECT_EQ(kelcpu_cputhreading_threadplan_for(c.n, c.hardware_threads), c.workers)
        << "hc=" << c.hardware_threads << " n=" << c.n;
  }
  // The real thread count differs between machines, so only the range can be checked here.
  const int here = kelcpu_cputhreading_threadplan(1 << 24);
  EXPECT_GE(here, 1);
  EXPECT_LE(here, ruvidez::kelcu_defcputhreads);
}

TEST(ErrorTrap, PrintsAPendingErrorOnceUnderItsLabel) {
  RUVIDEZ_REQUIRE_DEVICE();
  // Reading the last error also clears it, so one left by earlier code cannot be taken for the one
  // provoked below.
  cudaGetLastError();
  int devices = 0;
  ASSERT_EQ(cudaGetDeviceCount(&devices), cudaSuccess);
  cudaSetDevice(devices);  // one past the last device: an invalid number leaves an error pending
  int first = 0;
  int second = 0;
  // Both calls share one capture, so a second printing would show up as a repeated line in out.
  const std::string out = ruvidez_test::capture_stdout([&] {
    first = ruvidez::cuda_errortrap("debug: error trap 2");
    second = ruvidez::cuda_errortrap("debug: error trap 2");
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  const std::string expected = std::string("debug: error trap 2 :") + cudaGetErrorString(cudaErrorInvalidDevice) + "\n";
  EXPECT_EQ(out, expected);
}

TEST(Clock, ProcessorMillisecondsDoNotGoBackwards) {
  const double t0 = ruvidez::util::time_msec();
  // The volatile sink keeps the loop from being optimised away, so processor time is really spent
  // between the readings.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
  const double t1 = ruvidez::util::time_msec();
  EXPECT_GE(t1, t0);
  EXPECT_GE(t0, 0.0);
}

TEST(HostAllocation, TheChosenAllocationFails) {
  using ruvidez::util::delete_host_array;
  using ruvidez::util::fail_host_allocation;
  using ruvidez::util::new_host_array;
  // The count starts here: the second allocation fails, and the third succeeds because the failure
  // happens only once.
  fail_host_allocation(2);
  float* a = new_host_array<float>(10);
  float* b = new_host_array<float>(10);
  float* c = new_host_array<float>(10);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], 0.0f);
  EXPECT_EQ(new_host_array<int>(-1), nullptr);
  // Taking the pointer's address lets the call reset it to null; b is already null and must be
  // accepted too.
  delete_host_array(&a);
  delete_host_array(&b);
  delete_host_array(&c);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(c, nullptr);
}

// The fixed-buffer form shows what the string form shows, and a buffer too
// small for it ends at its last whole piece (never half an escape).
TEST(Printable, BothFormsShowTheSameText) {
  struct text_case {
    std::string text;
    size_t max_bytes;
    const char* shown;
  };
  // The literal is split before "er" because e is a hex digit and would otherwise join the \x9f
  // escape. A null shown stands for the 60-byte cut built in the loop.
  const text_case cases[] = {
      {"4 threads", 60, "4 threads"},
      {std::string("a\nb\x1b[2J\x7f", 8), 60, "a\\x0ab\\x1b[2J\\x7f"},
      {"gr\xc3\xb6\xc3\x9f"
       "er",
       60,
       "gr\xc3\xb6\xc3\x9f"
       "er"},
      {std::string(70, 'x'), 60, nullptr},
      {"abcdef", 3, "abc..."},
  };
  for (const text_case& c : cases) {
    const std::string expected = c.shown != nullptr ? c.shown : std::string(60, 'x') + "...";
    EXPECT_EQ(ruvidez::util::printable(c.text, c.max_bytes), expected) << c.text;
    // Each byte can grow to a four-character escape; the last 4 hold "..." and the terminator.
    char buffer[4 * 60 + 4];
    ruvidez::util::printable_into(buffer, sizeof buffer, c.text.c_str(), c.max_bytes);
    EXPECT_EQ(std::string(buffer), expected) << c.text;
  }
  // "ab" plus the tab's four-character \x09 fills all 6 bytes, leaving no room for the terminator,
  // so the whole escape is dropped.
  char small[6];
  ruvidez::util::printable_into(small, sizeof small, "ab\tcd", 60);
  EXPECT_STREQ(small, "ab");
}

TEST(SharedConstants, StatusAndLaunchDefaults) {
  // Success and failure are both nonzero, so a status must be compared by value, not tested as
  // true or false.
  EXPECT_EQ(ruvidez::kelcu_success, 1);
  EXPECT_EQ(ruvidez::kelcu_failure, -1);
  EXPECT_EQ(ruvidez::kelcu_meh, 0);
  EXPECT_EQ(ruvidez::kelcu_defcputhreads, 8);
  EXPECT_EQ(ruvidez::kelcu_defnthreads, 512);
  EXPECT_EQ(ruvidez::kelcu_defnblocks, 256);
}

}  // namespace
