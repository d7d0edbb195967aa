// GPU buffer fills: launch shape, the per-thread derivation rule element by
// element, how the parent advances, and the refused and failing cases.
#include <climits>

#include "fill_fixtures.hpp"
#include "random/kelcurandom1_dbuff.hpp"
#include "support/test_support.hpp"
#include "util/host_alloc.hpp"
#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace rr = ruvidez::random;
using fill_test::distributions;
using fill_test::incremented;
using fill_test::same_state;
using rr::xs64ss_state;

namespace {

TEST(DbuffLaunchShape, BlocksGrowWithN) {
  const struct {
    int N, blocks;
  } cases[] = {{-131073, 1}, {-1, 1},     {0, 1},          {1, 1},          {131071, 1},
               {131072, 2},  {262143, 2}, {16777216, 129}, {INT_MAX, 16384}};
  for (const auto& c : cases) EXPECT_EQ(rr::dbuff_rand_nblocks(c.N), c.blocks) << c.N;
}

// Two blocks (P = 256) and a partial last stride; small enough to check every element.
TEST(DbuffFill, ElementsFollowTheThreadStatesAndRepeat) {
  RUVIDEZ_REQUIRE_DEVICE();
  const int N = 131072 + 700;
  const int P = 2 * rr::dbuff_rand_nthreads;
  for (const auto& d : distributions()) {
    SCOPED_TRACE(d.name);
    const xs64ss_state start(77u);
    xs64ss_state parent = start;
    const auto first = d.gpu(N, &parent, false);
    EXPECT_EQ(first.status, ruvidez::kelcu_success);
    EXPECT_TRUE(same_state(parent, incremented(start, P)));

    xs64ss_state again = start;
    const auto second = d.gpu(N, &again, false);
    EXPECT_EQ(first.values, second.values);

    const auto expected = fill_test::expected_strided(d, start, N, P);
    for (int i = 0; i < N; ++i) {
      ASSERT_FALSE(fill_test::is_sentinel(first.values[i])) << "element " << i << " not written";
#if defined(RUVIDEZ_BACKEND_CUDA)
      if (d.transcendental) {
        ASSERT_NEAR(first.values[i], expected[i], 1e-5 * (1.0 + std::fabs(expected[i]))) << i;
        continue;
      }
#endif
      ASSERT_EQ(first.values[i], expected[i]) << "element " << i;
    }
  }
}

// Nothing to write: N <= 0 still advances the parent as one block does.
TEST(DbuffFill, EmptyAndNegativeCountsWriteNothing) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const auto& d : distributions()) {
    for (int N : {0, -1, -200000, INT_MIN}) {
      SCOPED_TRACE(std::string(d.name) + " N=" + std::to_string(N));
      const xs64ss_state start(3u);
      xs64ss_state parent = start;
      const auto r = d.gpu(N, &parent, false);
      EXPECT_EQ(r.status, ruvidez::kelcu_success);
      for (double v : r.values) ASSERT_TRUE(fill_test::is_sentinel(v));
      EXPECT_TRUE(same_state(parent, incremented(start, rr::dbuff_rand_nthreads)));
    }
  }
}

#if defined(RUVIDEZ_BACKEND_HOST)
// The stand-in can make the fill's own steps fail: the device state table,
// the host state table and the copy of the table to the device. Each is
// reported in the fill's words and fails before the kernel draws anything:
// the buffer stays unwritten, the parent untouched, no device block is left
// and nothing is pending, so a fill from the same parent afterwards gives the
// values a fill gives that never failed.
TEST(DbuffFill, FailedStateTableIsReportedAndLeavesNothingBehind) {
  const struct {
    const char* what;
    int device_allocation, host_allocation, copy;  // which one of each fails (0: none)
  } failures[] = {
      // run_device allocates and fills the buffer first: the fill's are the second allocation and copy.
      {"device state table", 2, 0, 0},
      {"host state table", 0, 1, 0},
      {"copy of the state table", 0, 0, 2},
  };
  for (const auto& f : failures) {
    for (const auto& d : distributions()) {
      SCOPED_TRACE(std::string(f.what) + ", " + d.name);
      const size_t blocks_before = cuda_standin::live_device_blocks();
      const xs64ss_state start(6u);
      xs64ss_state parent = start;
      fill_test::fill_result r{};
      const std::string out = ruvidez_test::capture_stdout([&] {
        cuda_standin::fail_device_allocation(f.device_allocation);
        ruvidez::util::fail_host_allocation(f.host_allocation);
        cuda_standin::fail_device_copy(f.copy);
        r = d.gpu(500, &parent, false);
        ruvidez_test::clear_fault_injection();
      });
      EXPECT_EQ(r.status, ruvidez::kelcu_failure);
      EXPECT_EQ(out.rfind("dbuff_randf: cuda error ", 0), 0u) << out;
      EXPECT_TRUE(same_state(parent, start));
      for (double v : r.values) ASSERT_TRUE(fill_test::is_sentinel(v));
      EXPECT_EQ(cuda_standin::live_device_blocks(), blocks_before);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // the failure does not linger

      fill_test::fill_result after{};
      const std::string quiet = ruvidez_test::capture_stdout([&] { after = d.gpu(500, &parent, false); });
      xs64ss_state fresh = start;
      EXPECT_EQ(quiet, "");
      EXPECT_EQ(after.status, ruvidez::kelcu_success);
      EXPECT_EQ(after.values, d.gpu(500, &fresh, false).values);
    }
  }
}

// A kernel the device refuses draws nothing: the fill reports it in its own
// words and fails, and its buffer holds no fill.
TEST(DbuffFill, AFailedKernelIsAFailedFill) {
  const std::string line =
      std::string("dbuff_randf: cuda error ") + cudaGetErrorString(cudaErrorLaunchOutOfResources) + "\n";
  for (const auto& d : distributions()) {
    SCOPED_TRACE(d.name);
    xs64ss_state parent(6u);
    fill_test::fill_result r{};
    const std::string out = ruvidez_test::capture_stdout([&] {
      cuda_standin::fail_kernel(1, false);
      r = d.gpu(500, &parent, false);
      ruvidez_test::clear_fault_injection();
    });
    EXPECT_EQ(r.status, ruvidez::kelcu_failure);
    EXPECT_EQ(out, line);
    for (double v : r.values) ASSERT_TRUE(fill_test::is_sentinel(v));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST(DbuffFill, ReleasesItsStateTable) {
  const size_t blocks_before = cuda_standin::live_device_blocks();
  xs64ss_state parent(9u);
  for (const auto& d : distributions()) d.gpu(3000, &parent, false);
  EXPECT_EQ(cuda_standin::live_device_blocks(), blocks_before);
}
#endif

}  // namespace
