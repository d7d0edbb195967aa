// The random fills with each of their allocations failing in turn: the five
// GPU fills of the xoroshiro64** distributions, the same five on CPU
// threads, and the two dpr32 GPU fills. A GPU fill that cannot have its
// state or seed table prints its line and leaves buffer and parent state as
// they were, so the same call can simply be repeated; a CPU fill whose table
// cannot be had leaves both as they were, and one whose worker cannot start
// leaves that worker's range unwritten, with the parent advanced as after a
// complete fill.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "allocation_failures/fault_loop.hpp"
#include "array/kelcuarray_dops.hpp"
#include "random/kelcurandom1_dbuff.hpp"
#include "random/kelcurandom1_hbuff.hpp"
#include "random/kelcurandom_tests1.hpp"
#include "random/lcg_device_fill.hpp"
#include "support/test_support.hpp"
#include "util/device_buffer.hpp"

namespace {

namespace rr = ruvidez::random;
using alloc_faults::armed_run;
using alloc_faults::at_fault;
using alloc_faults::bits_of;
using alloc_faults::fault_loop;
using alloc_faults::run_armed;
using rr::xs64ss_state;
using ruvidez::kelcu_failure;
using ruvidez::kelcu_success;
using ruvidez_test::capture_stdout;

// Enough for three CPU workers where the machine has five hardware threads or more.
constexpr int N = 3100;
constexpr size_t buffer_bytes = N * sizeof(double);

// A buffer's bytes before a fill, so that an unwritten element shows.
std::vector<unsigned char> untouched() { return std::vector<unsigned char>(buffer_bytes, 0x5a); }

std::string oom_line(const char* prefix) {
  return std::string(prefix) + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n";
}

// The five distributions, each as a GPU and a CPU fill of N elements of elem bytes.
struct fill_case {
  const char* name;
  size_t elem;
  std::function<int(void*, xs64ss_state*)> gpu;
  std::function<int(void*, xs64ss_state*)> cpu;
};
const fill_case fills[] = {
    {"randf", sizeof(float), [](void* b, xs64ss_state* s) { return rr::dbuff_randf(static_cast<float*>(b), N, s); },
     [](void* b, xs64ss_state* s) { return rr::hbuff_randf(static_cast<float*>(b), N, s); }},
    {"rand", sizeof(double), [](void* b, xs64ss_state* s) { return rr::dbuff_rand(static_cast<double*>(b), N, s); },
     [](void* b, xs64ss_state* s) { return rr::hbuff_rand(static_cast<double*>(b), N, s); }},
    {"randnf", sizeof(float), [](void* b, xs64ss_state* s) { return rr::dbuff_randnf(static_cast<float*>(b), N, s); },
     [](void* b, xs64ss_state* s) { return rr::hbuff_randnf(static_cast<float*>(b), N, s); }},
    {"randn", sizeof(double), [](void* b, xs64ss_state* s) { return rr::dbuff_randn(static_cast<double*>(b), N, s); },
     [](void* b, xs64ss_state* s) { return rr::hbuff_randn(static_cast<double*>(b), N, s); }},
    {"randint", sizeof(int),
     [](void* b, xs64ss_state* s) { return rr::dbuff_randint(static_cast<int*>(b), N, -5, 300, s); },
     [](void* b, xs64ss_state* s) { return rr::hbuff_randint(static_cast<int*>(b), N, -5, 300, s); }},
};

const xs64ss_state start(12345u);

TEST(RandomFillsUnderAllocationFailure, GpuFillsFillOrLeaveBufferAndStateAsTheyWere) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  ruvidez::device_buffer<unsigned char> buffer(buffer_bytes);
  ASSERT_TRUE(buffer.ok());
  const std::vector<unsigned char> before = untouched();
  const auto device_bytes = [&] {
    std::vector<unsigned char> back(buffer_bytes);
    EXPECT_EQ(ruvidez::copy_to_host(back.data(), buffer), kelcu_success);
    return back;
  };
  for (const fill_case& c : fills) {
    const std::string what = std::string("dbuff_") + c.name;
    const auto fresh = [&] { ASSERT_EQ(ruvidez::copy_to_device(buffer, before.data()), kelcu_success); };
    fresh();
    xs64ss_state reference_state = start;
    ASSERT_EQ(c.gpu(buffer.data(), &reference_state), kelcu_success);
    const std::vector<unsigned char> reference = device_bytes();
    fault_loop(what, [&](long k) {
      fresh();
      xs64ss_state state = start;
      int status = 0;
      armed_run r;
      const std::string out = capture_stdout([&] { r = run_armed(k, [&] { status = c.gpu(buffer.data(), &state); }); });
      if (status == kelcu_success) {
        EXPECT_TRUE(device_bytes() == reference) << at_fault(what, k) << ": not the clean fill";
        EXPECT_EQ(bits_of(state), bits_of(reference_state)) << at_fault(what, k);
        EXPECT_EQ(out, "") << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        EXPECT_EQ(out, oom_line("dbuff_randf: cuda error ")) << at_fault(what, k);
        EXPECT_TRUE(device_bytes() == before) << at_fault(what, k) << ": the buffer was written";
        EXPECT_EQ(bits_of(state), bits_of(start)) << at_fault(what, k) << ": the parent moved";
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
      if (status != kelcu_success) {
        // The same call again, on what the failure left, is the clean fill.
        EXPECT_EQ(c.gpu(buffer.data(), &state), kelcu_success) << at_fault(what, k);
        EXPECT_TRUE(device_bytes() == reference) << at_fault(what, k) << ": the retry";
      }
      return r;
    });
  }
}

TEST(RandomFillsUnderAllocationFailure, CpuFillsFillOrLeaveWhatTheyDocument) {
  for (const fill_case& c : fills) {
    const std::string what = std::string("hbuff_") + c.name;
    std::vector<unsigned char> reference = untouched();
    xs64ss_state reference_state = start;
    ASSERT_EQ(c.cpu(reference.data(), &reference_state), kelcu_success);
    fault_loop(what, [&](long k) {
      std::vector<unsigned char> buffer = untouched();
      xs64ss_state state = start;
      int status = 0;
      const armed_run r = run_armed(k, [&] { status = c.cpu(buffer.data(), &state); });
      if (status == kelcu_success) {
        EXPECT_TRUE(buffer == reference) << at_fault(what, k) << ": not the clean fill";
        EXPECT_EQ(bits_of(state), bits_of(reference_state)) << at_fault(what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
        if (bits_of(state) == bits_of(start)) {
          EXPECT_TRUE(buffer == untouched()) << at_fault(what, k) << ": without a table the buffer was written";
        } else {
          // A worker did not start: its range is unwritten, the others are filled.
          EXPECT_EQ(bits_of(state), bits_of(reference_state)) << at_fault(what, k);
          const std::vector<unsigned char> blank = untouched();
          int unwritten = 0;
          for (size_t e = 0; e < N; ++e) {
            const unsigned char* got = buffer.data() + e * c.elem;
            if (std::memcmp(got, blank.data(), c.elem) == 0) {
              ++unwritten;
            } else {
              EXPECT_EQ(std::memcmp(got, reference.data() + e * c.elem, c.elem), 0) << at_fault(what, k) << ", " << e;
            }
          }
          EXPECT_GT(unwritten, 0) << at_fault(what, k) << ": a failed fill wrote every element";
        }
      }
      state = start;
      EXPECT_EQ(c.cpu(buffer.data(), &state), kelcu_success) << at_fault(what, k);
      EXPECT_TRUE(buffer == reference) << at_fault(what, k) << ": the retry";
      return r;
    });
  }
}

TEST(RandomFillsUnderAllocationFailure, Dpr32FillsFillOrLeaveBufferAndSeedAsTheyWere) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  struct dpr32_case {
    const char* what;
    int (*fill)(float*, int, int*, int, int);
  };
  const dpr32_case cases[] = {{"dbuff_rand_dpr32", ruvidez::dbuff_rand_dpr32_checked},
                              {"dbuff_rand_dpr32n", ruvidez::dbuff_rand_dpr32n_checked}};
  ruvidez::device_buffer<float> buffer(N);
  ASSERT_TRUE(buffer.ok());
  const std::vector<float> before(N, -3.25f);
  const auto device_bits = [&] {
    std::vector<float> back(N);
    EXPECT_EQ(ruvidez::copy_to_host(back.data(), buffer), kelcu_success);
    return bits_of(back.data(), N);
  };
  for (const dpr32_case& c : cases) {
    const auto fresh = [&] { ASSERT_EQ(ruvidez::copy_to_device(buffer, before.data()), kelcu_success); };
    fresh();
    int reference_seed = 15;
    ASSERT_EQ(c.fill(buffer.data(), N, &reference_seed, 4, 32), kelcu_success);
    const std::string reference = device_bits();
    fault_loop(c.what, [&](long k) {
      fresh();
      int seed = 15;
      int status = 0;
      armed_run r;
      const std::string out =
          capture_stdout([&] { r = run_armed(k, [&] { status = c.fill(buffer.data(), N, &seed, 4, 32); }); });
      if (status == kelcu_success) {
        EXPECT_TRUE(device_bits() == reference) << at_fault(c.what, k) << ": not the clean fill";
        EXPECT_EQ(seed, reference_seed) << at_fault(c.what, k);
        EXPECT_EQ(out, "") << at_fault(c.what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(c.what, k) << ": failed without a fault";
        EXPECT_EQ(out, oom_line("kelcu::dbuff_rand_dpr32 error: ")) << at_fault(c.what, k);
        EXPECT_TRUE(device_bits() == bits_of(before.data(), N)) << at_fault(c.what, k) << ": the buffer was written";
        EXPECT_EQ(seed, 15) << at_fault(c.what, k) << ": the seed moved";
        // The same call again, on what the failure left, is the clean fill.
        EXPECT_EQ(c.fill(buffer.data(), N, &seed, 4, 32), kelcu_success) << at_fault(c.what, k);
        EXPECT_TRUE(device_bits() == reference) << at_fault(c.what, k) << ": the retry";
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(c.what, k) << ": an error left pending";
      return r;
    });
  }
}

// The self-checks that write arrays of 64 MB and more are too big for the
// whole loop in a test run; their first allocations, the host arrays, fail
// here: one line and no array, instead of a write through a null pointer.
TEST(RandomFillsUnderAllocationFailure, BigSelfChecksShortOfTheirHostArraysSaySo) {
  struct check_case {
    const char* what;
    void (*run)();
    std::string line;
  };
  const check_case cases[] = {
      {"kelcurand_tests2_1", ruvidez::random::kelcurand_tests2_1,
       "kelcurand_tests2 error: could not allocate 67108864 bytes of host memory\n"},
      {"test_dbuff_rand_dpr32", ruvidez::test_dbuff_rand_dpr32,
       "Tests of dbuff_rand_dpr32...\nError: Could not allocate 100000000 bytes of host memory.\n"},
  };
  ruvidez_test::scratch_dir dir;
  // The checks write under ../test_scripts/ and ./test_scripts/.
  ASSERT_TRUE(std::filesystem::create_directories(dir.file("run/test_scripts")));
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("test_scripts")));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.file("run"));
  for (const check_case& c : cases) {
    for (long k : {1L, 2L}) {
      armed_run r;
      const std::string out = capture_stdout([&] { r = run_armed(k, c.run); });
      EXPECT_TRUE(r.fired) << at_fault(c.what, k);
      EXPECT_FALSE(r.threw) << at_fault(c.what, k);
      EXPECT_EQ(out, c.line) << at_fault(c.what, k);
    }
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
