// dbuff_sum, dbuff_minmax and dbuff_setall: launch shapes, results against
// plain host loops, empty and null buffers, NaNs, and failing allocations.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "array/kelcuarray_dops.hpp"
#include "kelcuarray_dops_fixtures.hpp"
#include "support/test_support.hpp"
#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#include "util/kelcu_hostalloc.hpp"
#endif

using dops_test::device_vector;

namespace {

TEST(DbuffShapes, ReductionsSizeTheirGridsFromN) {
  const struct {
    int N;
    int sum_blocks, sum_threads, minmax_blocks, minmax_threads;
  } cases[] = {
      {1, 1, 1, 1, 1},
      {25, 1, 1, 1, 1},
      {26, 1, 1, 25, 1},
      {100, 1, 1, 25, 2},
      {101, 10, 3, 25, 2},
      {2500, 10, 15, 25, 10},
      {1000000, 10, 316, 25, 200},
      {10000000, 10, 512, 25, 512},
      {2147483647, 10, 512, 25, 512},
  };
  for (const auto& c : cases) {
    int b = 0, t = 0;
    ruvidez::dbuff_sum_shape(c.N, &b, &t);
    EXPECT_EQ(b, c.sum_blocks) << c.N;
    EXPECT_EQ(t, c.sum_threads) << c.N;
    ruvidez::dbuff_minmax_shape(c.N, &b, &t);
    EXPECT_EQ(b, c.minmax_blocks) << c.N;
    EXPECT_EQ(t, c.minmax_threads) << c.N;
  }
}

TEST(DbuffSum, ExactSumsAcrossShapes) {
  RUVIDEZ_REQUIRE_DEVICE();
  const struct {
    int N;
    float value;  // every element, or -1 for element i = i
    double expected;
  } cases[] = {
      {1, 2.5f, 2.5},
      {100, -1, 4950.0},           // one thread
      {101, -1, 5050.0},           // 10 blocks of 3 threads
      {1000000, 1.0f, 1000000.0},  // 10 blocks of 316; every partial stays exact
  };
  for (const auto& c : cases) {
    std::vector<float> v(static_cast<size_t>(c.N), c.value);
    if (c.value < 0) std::iota(v.begin(), v.end(), 0.0f);
    device_vector<float> d(v);
    EXPECT_EQ(ruvidez::dbuff_sum(d.ptr, c.N), static_cast<float>(c.expected)) << c.N;
  }
  std::vector<int> ints(77777);
  std::iota(ints.begin(), ints.end(), -30000);
  device_vector<int> di(ints);
  EXPECT_EQ(ruvidez::dbuff_sum(di.ptr, 77777), std::accumulate(ints.begin(), ints.end(), 0));
}

TEST(DbuffSum, RandomFloatsAgreeWithADoubleSum) {
  RUVIDEZ_REQUIRE_DEVICE();
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-1.0f, 3.0f);
  std::vector<float> v(123457);
  for (float& x : v) x = u(gen);
  const double reference = std::accumulate(v.begin(), v.end(), 0.0);
  device_vector<float> d(v);
  // The partials add strided elements, then the host adds them in thread order.
  EXPECT_NEAR(ruvidez::dbuff_sum(d.ptr, static_cast<int>(v.size())), reference, 1e-5 * std::fabs(reference));
  std::vector<double> w(v.begin(), v.end());
  device_vector<double> dd(w);
  EXPECT_NEAR(ruvidez::dbuff_sum(dd.ptr, static_cast<int>(w.size())), reference, 1e-9 * std::fabs(reference));
}

TEST(DbuffSum, NullOrEmptyBufferGivesZero) {
  RUVIDEZ_REQUIRE_DEVICE();
  device_vector<float> d(std::vector<float>(4, 1.0f));
  EXPECT_EQ(ruvidez::dbuff_sum<float>(nullptr, 4), 0.0f);
  EXPECT_EQ(ruvidez::dbuff_sum(d.ptr, 0), 0.0f);
  EXPECT_EQ(ruvidez::dbuff_sum(d.ptr, -5), 0.0f);
}

TEST(DbuffMinmax, ExtremesOfSmallAndLargeBuffers) {
  RUVIDEZ_REQUIRE_DEVICE();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::vector<float> v;
    float min, max;
  } cases[] = {
      {"three values", {-3.0f, 7.0f, 2.0f}, -3.0f, 7.0f},
      {"all equal", std::vector<float>(40, 4.5f), 4.5f, 4.5f},
      {"one element", {-0.25f}, -0.25f, -0.25f},
      {"NaN later in a thread is skipped", {1.0f, nan, 5.0f}, 1.0f, 5.0f},
      {"26 elements, 25 threads, extremes in the last stride",
       [] {
         std::vector<float> v(26, 0.0f);
         v[25] = 9.0f;
         v[24] = -9.0f;
         return v;
       }(),
       -9.0f, 9.0f},
  };
  for (const auto& c : cases) {
    device_vector<float> d(c.v);
    float lo = -100.0f, hi = -100.0f;
    ruvidez::dbuff_minmax(d.ptr, static_cast<int>(c.v.size()), &lo, &hi);
    EXPECT_EQ(lo, c.min) << c.what;
    EXPECT_EQ(hi, c.max) << c.what;
  }

  std::mt19937 gen(8);
  std::normal_distribution<double> g;
  std::vector<double> big(250001);
  for (double& x : big) x = g(gen);
  device_vector<double> d(big);
  double lo = 0, hi = 0;
  ruvidez::dbuff_minmax(d.ptr, static_cast<int>(big.size()), &lo, &hi);
  EXPECT_EQ(lo, *std::min_element(big.begin(), big.end()));
  EXPECT_EQ(hi, *std::max_element(big.begin(), big.end()));
}

TEST(DbuffMinmax, NaNFirstElementOfAThreadStays) {
  RUVIDEZ_REQUIRE_DEVICE();
  device_vector<float> d({std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f});
  float lo = 0, hi = 0;
  ruvidez::dbuff_minmax(d.ptr, 3, &lo, &hi);
  EXPECT_TRUE(std::isnan(lo));
  EXPECT_TRUE(std::isnan(hi));
}

TEST(DbuffMinmax, EitherOutputMayBeNullAndEmptyGivesZeros) {
  RUVIDEZ_REQUIRE_DEVICE();
  device_vector<int> d({4, -8, 15});
  int lo = 99, hi = 99;
  ruvidez::dbuff_minmax(d.ptr, 3, &lo, static_cast<int*>(nullptr));
  EXPECT_EQ(lo, -8);
  ruvidez::dbuff_minmax(d.ptr, 3, static_cast<int*>(nullptr), &hi);
  EXPECT_EQ(hi, 15);
  for (int N : {0, -1}) {
    lo = hi = 99;
    ruvidez::dbuff_minmax(d.ptr, N, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
  }
  lo = hi = 99;
  ruvidez::dbuff_minmax<int>(nullptr, 3, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
}

TEST(DbuffSetall, SetsExactlyTheFirstNElements) {
  RUVIDEZ_REQUIRE_DEVICE();
  device_vector<float> d(std::vector<float>(30, -1.0f));
  ruvidez::dbuff_setall(d.ptr, 10, 3.5f, ruvidez::kelcu_defnblocks, ruvidez::kelcu_defnthreads);
  const auto v = d.read();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(v[i], i < 10 ? 3.5f : -1.0f) << i;

  // A stride smaller than N: every thread sets several elements.
  device_vector<int> di(std::vector<int>(1000, 0));
  ruvidez::dbuff_setall(di.ptr, 1000, 7, 3, 5);
  for (int x : di.read()) ASSERT_EQ(x, 7);
}

TEST(DbuffSetall, NothingToDoOrARefusedShape) {
  RUVIDEZ_REQUIRE_DEVICE();
  device_vector<float> d(std::vector<float>(8, -1.0f));
  ruvidez::dbuff_setall(d.ptr, 0, 1.0f, 1, 1);
  ruvidez::dbuff_setall(d.ptr, -4, 1.0f, 1, 1);
  ruvidez::dbuff_setall<float>(nullptr, 8, 1.0f, 1, 1);
  const std::string out = ruvidez_test::capture_stdout([&] { ruvidez::dbuff_setall(d.ptr, 8, 1.0f, 0, 512); });
  EXPECT_EQ(out.rfind("kelcu::dbuff_setall error: ", 0), 0u) << out;
  for (float x : d.read()) EXPECT_EQ(x, -1.0f);
}

#if defined(RUVIDEZ_BACKEND_HOST)
// The stand-in makes chosen allocations fail: each reduction reports it,
// returns like an empty buffer and leaves no device block behind.
TEST(DbuffReductions, FailedPartialArraysAreReported) {
  device_vector<float> d(std::vector<float>(5000, 2.0f));
  const struct {
    const char* what;
    int device_k, host_k;
  } cases[] = {{"device partials", 1, 0}, {"second device array", 2, 0}, {"host partials", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t blocks = cuda_standin::live_device_blocks();
    float sum = -1.0f, lo = -1.0f, hi = -1.0f;
    const std::string out = ruvidez_test::capture_stdout([&] {
      cuda_standin::fail_device_allocation(c.device_k);
      ruvidez::util::fail_host_allocation(c.host_k);
      sum = ruvidez::dbuff_sum(d.ptr, 5000);
      cuda_standin::fail_device_allocation(c.device_k);
      ruvidez::util::fail_host_allocation(c.host_k);
      ruvidez::dbuff_minmax(d.ptr, 5000, &lo, &hi);
      cuda_standin::clear_fault_injection();
      ruvidez::util::fail_host_allocation(0);
    });
    if (c.device_k != 2) {  // the sum has only one device array
      EXPECT_NE(out.find("kelcu::dbuff_sum error: "), std::string::npos) << out;
      EXPECT_EQ(sum, 0.0f);
    }
    EXPECT_NE(out.find("kelcu::dbuff_minmax error: "), std::string::npos) << out;
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(cuda_standin::live_device_blocks(), blocks);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}
#endif

}  // namespace
