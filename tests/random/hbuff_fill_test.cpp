// CPU buffer fills: worker ranges, the single- and multi-worker derivation,
// how the parent advances, and workers that cannot be started.
#include <atomic>
#include <climits>

#include "fill_fixtures.hpp"
#include "random/kelcurandom1_hbuff.hpp"
#include "support/test_support.hpp"
#include "thread_refusal.hpp"
#include "util/host_alloc.hpp"
#include "util/kelcu_cputhreading.hpp"

namespace rr = ruvidez::random;
using fill_test::distributions;
using fill_test::incremented;
using fill_test::same_state;
using rr::xs64ss_state;

namespace {

TEST(HbuffWorkerRange, RangesCoverTheBufferOnce) {
  const struct {
    int count;
    long N;
    std::vector<long> bounds;  // start of each worker, then the last worker's end
  } cases[] = {
      {6, 16777216, {0, 2796202, 5592404, 8388606, 11184808, 13981010, 16777216}},  // last gets 2796206
      {1, 5, {0, 5}},
      {3, 3000, {0, 1000, 2000, 3000}},
      {3, 3001, {0, 1000, 2000, 3001}},
      {3, 2, {0, 1, 2, 2}},  // chunk at least 1; nobody goes past N
      {4, 0, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.count; ++i) {
      long start = -99, end = -99;
      rr::hbuff_worker_range(i, c.count, c.N, &start, &end);
      EXPECT_EQ(start, c.bounds[i]) << "worker " << i << " of " << c.count << ", N " << c.N;
      EXPECT_EQ(end, c.bounds[i + 1]) << "worker " << i << " of " << c.count << ", N " << c.N;
    }
  }
  for (int i = 0; i < 2; ++i) {  // a negative count: nothing to fill
    long start = -99, end = -99;
    rr::hbuff_worker_range(i, 2, -3, &start, &end);
    EXPECT_EQ(start, 0) << "worker " << i;
    EXPECT_EQ(end, 0) << "worker " << i;
  }
}

// Expected contents when worker j of P fills its range from the parent passed
// through rand_state_increment(j).
std::vector<double> expected_ranges(const fill_test::distribution& d, xs64ss_state parent, int N, int P) {
  std::vector<double> out(static_cast<size_t>(N));
  for (int j = 0; j < P; ++j) {
    xs64ss_state s = incremented(parent, j);
    long start, end;
    rr::hbuff_worker_range(j, P, N, &start, &end);
    for (long k = start; k < end; ++k) out[static_cast<size_t>(k)] = d.draw(&s);
  }
  return out;
}

TEST(HbuffFill, OneWorkerDrawsStraightFromTheParent) {
  const int N = 1024;  // the most a single worker is given
  ASSERT_EQ(ruvidez::util::kelcpu_cputhreading_threadplan(N), 1);
  for (const auto& d : distributions()) {
    SCOPED_TRACE(d.name);
    xs64ss_state parent(12u);
    xs64ss_state reference(12u);
    const auto r = d.cpu(N, &parent, false);
    EXPECT_EQ(r.status, ruvidez::kelcu_success);
    for (int i = 0; i < N; ++i) ASSERT_EQ(r.values[i], d.draw(&reference)) << "element " << i;
    EXPECT_TRUE(same_state(parent, reference));  // advanced by every draw
  }
}

TEST(HbuffFill, WorkersStartFromDerivedStates) {
  const int N = 20003;  // leaves a remainder for the last worker with any 2 ... 8 workers
  const int P = ruvidez::util::kelcpu_cputhreading_threadplan(N);
  if (P < 2) GTEST_SKIP() << "this machine's thread plan gives one worker for " << N << " elements";
  for (const auto& d : distributions()) {
    SCOPED_TRACE(d.name);
    const xs64ss_state start(13u);
    xs64ss_state parent = start;
    const auto r = d.cpu(N, &parent, false);
    EXPECT_EQ(r.status, ruvidez::kelcu_success);
    EXPECT_EQ(r.values, expected_ranges(d, start, N, P));
    EXPECT_TRUE(same_state(parent, incremented(start, P)));
  }
}

// The engine's thread handling, with the worker count given rather than
// planned, so that it runs on machines of any size.
struct worker_log {
  std::atomic<int> ran[ruvidez::kelcu_defcputhreads];
  xs64ss_state seen[ruvidez::kelcu_defcputhreads];
  worker_log() {
    for (auto& r : ran) r = 0;
  }
};

int run_three_workers(worker_log* log, xs64ss_state* parent) {
  return rr::detail::hbuff_run_workers(3, parent, [log](int j, xs64ss_state* s) {
    log->seen[j] = *s;
    ++log->ran[j];
  });
}

TEST(HbuffWorkers, EveryWorkerRunsOnceWithItsState) {
  worker_log log;
  const xs64ss_state start(15u);
  xs64ss_state parent = start;
  EXPECT_EQ(run_three_workers(&log, &parent), ruvidez::kelcu_success);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(log.ran[j], 1);
    EXPECT_TRUE(same_state(log.seen[j], incremented(start, j)));
  }
  EXPECT_TRUE(same_state(parent, incremented(start, 3)));
}

TEST(HbuffWorkers, WorkerThatCannotStartFailsTheFillAndTheOthersFinish) {
  // Host allocations of the engine, in order: the state table, then one thread object per worker.
  const struct {
    const char* how;
    int alloc_fail;   // k-th host allocation fails
    int create_fail;  // k-th thread creation is refused
    bool table_failed;
    int missing_worker;
  } cases[] = {
      {"state table not allocated", 1, 0, true, -1},
      {"thread object of worker 1 not allocated", 3, 0, false, 1},
      {"platform refuses worker 0", 0, 1, false, 0},
      {"platform refuses worker 2", 0, 3, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    worker_log log;
    const xs64ss_state start(16u);
    xs64ss_state parent = start;
    ruvidez::util::fail_host_allocation(c.alloc_fail);
    thread_refusal::refuse_thread_creation(c.create_fail);
    const int result = run_three_workers(&log, &parent);
    ruvidez::util::fail_host_allocation(0);
    thread_refusal::refuse_thread_creation(0);
    EXPECT_EQ(result, ruvidez::kelcu_failure);
    for (int j = 0; j < 3; ++j) {
      const bool should_run = !c.table_failed && j != c.missing_worker;
      EXPECT_EQ(log.ran[j], should_run ? 1 : 0) << "worker " << j;
    }
    EXPECT_TRUE(same_state(parent, c.table_failed ? start : incremented(start, 3)));
  }
}

TEST(HbuffFill, RefusedWorkerLeavesItsRangeUnwritten) {
  const int N = 20003;
  const int P = ruvidez::util::kelcpu_cputhreading_threadplan(N);
  if (P < 2) GTEST_SKIP() << "this machine's thread plan gives one worker for " << N << " elements";
  const auto& d = distributions()[0];
  xs64ss_state parent(17u);
  thread_refusal::refuse_thread_creation(2);  // worker 1
  const auto r = d.cpu(N, &parent, false);
  thread_refusal::refuse_thread_creation(0);
  EXPECT_EQ(r.status, ruvidez::kelcu_failure);
  const auto expected = expected_ranges(d, xs64ss_state(17u), N, P);
  long start, end;
  rr::hbuff_worker_range(1, P, N, &start, &end);
  for (int i = 0; i < N; ++i) {
    if (i >= start && i < end) {
      ASSERT_TRUE(fill_test::is_sentinel(r.values[i])) << "element " << i << " of the refused worker";
    } else {
      ASSERT_EQ(r.values[i], expected[i]) << "element " << i;
    }
  }
}

}  // namespace
