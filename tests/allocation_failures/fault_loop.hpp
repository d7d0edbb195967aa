// The allocation-failure loop: an operation run with its k-th allocation
// failing, for k = 1, 2, ... until it makes fewer than k allocations and so
// succeeds untouched; and once more for each k with memory running out at
// the k-th allocation (it and every later one fail), which also fails what
// the operation's failure path allocates.
//
// fault_loop(what, trial) calls trial(k) once unarmed (k = -1: the warm-up,
// which also builds whatever the process keeps for good, a pool or a cache),
// once armed with no failure (k = 0: the count), then with k = 1, 2, ...,
// each k in both ways (run_armed knows which).
// A trial makes fresh inputs, runs the operation through run_armed(k, ...),
// checks what it gave (the clean result, or the documented failure with its
// message or status), runs the operation once more without a fault on what
// the failed run left and checks that this gives the clean result's bits,
// destroys everything, and returns the armed run. The loop itself checks,
// after every trial, that no exception left the operation and that no block
// of host or device memory was left behind (and, in a sanitizer build,
// LeakSanitizer's own view at the end). It prints the figures of the
// operation: its allocations (host, device), the faults injected and the
// runs out of memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "allocation_failures/allocation_sequence.hpp"
#include "support/test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define RUVIDEZ_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define RUVIDEZ_TEST_LSAN 1
#endif
#endif

namespace alloc_faults {

// How fault_loop fails allocations at present: only the k-th, or the k-th
// and every one after it.
bool running_out_of_memory();
void set_running_out_of_memory(bool on);

// Runs op with allocation k failing (k = 0: counted, none fails; k < 0: not armed).
template <class Op>
armed_run run_armed(long k, Op&& op) {
  if (k >= 0) arm(k, running_out_of_memory());
  bool threw = false;
  try {
    op();
  } catch (...) {
    threw = true;
  }
  armed_run r = k >= 0 ? disarm() : armed_run{};
  r.threw = threw;
  return r;
}

// What a body wrote to standard output and standard error.
struct printed {
  std::string out;
  std::string err;
};
printed capture_output(const std::function<void()>& body);

// The bytes of count values, for comparisons bit for bit (NaN included).
template <class T>
std::string bits_of(const T* values, long count) {
  if (values == nullptr || count <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(values), static_cast<size_t>(count) * sizeof(T));
}
template <class T>
std::string bits_of(const T& value) {
  return bits_of(&value, 1);
}

// The last line of a text (without its newline), or "" for none.
std::string last_line(const std::string& text);
// How many lines of text start with prefix.
int lines_starting(const std::string& text, const std::string& prefix);

struct loop_figures {
  long host = 0;  // allocations of one clean run
  long device = 0;
  long faults = 0;   // runs in which the k-th allocation came and failed
  long run_out = 0;  // runs in which memory ran out from the k-th allocation on
};

// "<what>, allocation k failing" for messages.
std::string at_fault(const std::string& what, long k);

template <class Trial>
loop_figures fault_loop(const std::string& what, Trial&& trial) {
  constexpr long give_up = 100000;
  const auto one = [&](long k) {
    const size_t device_blocks = ruvidez_test::live_device_blocks();
    const armed_run r = trial(k);
    EXPECT_FALSE(r.threw) << at_fault(what, k) << ": an exception left the operation";
    if (k >= 0) {
      EXPECT_EQ(live_blocks_of_last_arming(), 0) << at_fault(what, k) << ": host blocks left behind";
    }
    EXPECT_EQ(ruvidez_test::live_device_blocks(), device_blocks) << at_fault(what, k) << ": device blocks left behind";
    return r;
  };
  one(-1);
  const armed_run counted = one(0);
  EXPECT_FALSE(counted.fired) << what;
  loop_figures f;
  f.host = counted.host;
  f.device = counted.device;
  for (long k = 1;; ++k) {
    if (::testing::Test::HasFatalFailure()) break;
    if (!one(k).fired) break;
    ++f.faults;
    set_running_out_of_memory(true);
    const bool ran_out = one(k).fired;
    set_running_out_of_memory(false);
    f.run_out += ran_out ? 1 : 0;
    if (k == give_up) {
      ADD_FAILURE() << what << ": still allocating after " << give_up << " allocations";
      break;
    }
  }
  EXPECT_EQ(f.faults, counted.total()) << what << ": the allocations of a run vary from run to run";
#if defined(RUVIDEZ_TEST_LSAN)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << what << ": LeakSanitizer found leaks";
#endif
  std::printf("[ figures  ] %s: %ld host + %ld device allocations, %ld faults injected, %ld runs out of memory\n",
              what.c_str(), f.host, f.device, f.faults, f.run_out);
  ::testing::Test::RecordProperty(what + " allocations",
                                  std::to_string(f.host) + " host, " + std::to_string(f.device) + " device");
  ::testing::Test::RecordProperty(what + " faults",
                                  std::to_string(f.faults) + " single, " + std::to_string(f.run_out) + " running out");
  return f;
}

// Skips the current test, with a message, where device allocations cannot be failed.
#define RUVIDEZ_REQUIRE_DEVICE_FAULTS()                                                                  \
  do {                                                                                                   \
    if (!::alloc_faults::device_allocations_numbered())                                                  \
      GTEST_SKIP() << "device allocations cannot be made to fail on this backend (no runtime stand-in)"; \
  } while (0)

}  // namespace alloc_faults
