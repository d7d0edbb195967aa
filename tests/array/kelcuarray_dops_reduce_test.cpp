// dbuff_sum, dbuff_minmax and dbuff_setall: launch shapes, results against
// plain host loops, empty and null buffers, NaNs, and failing allocations.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

#include "array/kelcuarray_dops.hpp"
#include "kelcuarray_dops_fixtures.hpp"
#include "support/test_support.hpp"
#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#include "util/host_alloc.hpp"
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

TEST(DbuffShapes, TreeSumHasAPowerOfTwoOfPartialsWithSixteenElementsEach) {
  const struct {
    int N, partials;
  } cases[] = {{1, 1}, {31, 1}, {32, 2}, {63, 2}, {64, 4}, {5000, 256}, {1 << 22, 1 << 18}, {2147483647, 1 << 18}};
  for (const auto& c : cases) EXPECT_EQ(ruvidez::dbuff_sum_tree_partials(c.N), c.partials) << c.N;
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
  EXPECT_EQ(ruvidez::dbuff_sum_tree(di.ptr, 77777), std::accumulate(ints.begin(), ints.end(), 0));
}

// The sum in long double with Neumaier's compensation: for these sizes, exact
// far below the last bit of a double.
template <class T>
long double reference_sum(const std::vector<T>& v) {
  long double s = 0, c = 0;
  for (T x : v) {
    const long double t = s + x;
    c += std::fabs(s) >= std::fabs(static_cast<long double>(x)) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  return s + c;
}

// Both sums against the reference, within the bound their documented shapes
// give: k roundings of each element, |error| <= k u / (1 - k u) * sum |x|.
template <class T>
void expect_sums_within_their_bounds(const std::vector<T>& v) {
  const int N = static_cast<int>(v.size());
  const long double exact = reference_sum(v);
  long double magnitude = 0;
  for (T x : v) magnitude += std::fabs(static_cast<long double>(x));
  const long double u = std::numeric_limits<T>::epsilon() / 2;
  const auto bound = [&](long long k) { return k * u / (1 - k * u) * magnitude; };

  int b = 0, t = 0;
  ruvidez::dbuff_sum_shape(N, &b, &t);
  const long long P = static_cast<long long>(b) * t;
  const long long tree_P = ruvidez::dbuff_sum_tree_partials(N);
  const long long tree_depth = static_cast<long long>(std::log2(static_cast<double>(tree_P)));
  device_vector<T> d(v);
  const T plain = ruvidez::dbuff_sum(d.ptr, N);
  const T tree = ruvidez::dbuff_sum_tree(d.ptr, N);
  EXPECT_LE(std::fabs(plain - exact), bound((N + P - 1) / P - 1 + P - 1)) << N;
  EXPECT_LE(std::fabs(tree - exact), bound((N + tree_P - 1) / tree_P - 1 + tree_depth)) << N;
}

TEST(DbuffSum, BothSumsAgreeWithAnExactSumWithinTheirBounds) {
  RUVIDEZ_REQUIRE_DEVICE();
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 20);  // magnitudes over twelve decades
  for (int N : {1, 31, 32, 101, 4097, 123457, (1 << 22) + 3}) {
    std::vector<double> w(static_cast<size_t>(N));
    for (double& x : w) x = std::ldexp(mantissa(gen), exponent(gen));
    expect_sums_within_their_bounds(std::vector<float>(w.begin(), w.end()));
    expect_sums_within_their_bounds(w);
  }
}

// Both sums' documented results, computed here in the documented order: the
// same bits. dbuff_sum: thread g of its P adds x_g, x_{g+P}, ... from 0, the
// host adds the partials in thread order from 0. dbuff_sum_tree: the partials
// start from x_g, then the fixed tree. The data mixes large and small values
// so that another order of the additions gives other bits (checked too).
TEST(DbuffSum, BothSumsAreTheirDocumentedOrderBitForBit) {
  RUVIDEZ_REQUIRE_DEVICE();
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int N : {5, 40, 5000, 300001, (1 << 22) + 1}) {
    std::vector<float> v(static_cast<size_t>(N));
    for (size_t i = 0; i < v.size(); ++i) v[i] = i % 7 == 0 ? 1e7f * u(gen) : u(gen);
    device_vector<float> d(v);

    int b = 0, t = 0;
    ruvidez::dbuff_sum_shape(N, &b, &t);
    std::vector<float> partial(static_cast<size_t>(b * t), 0.0f);
    for (int i = 0; i < N; ++i) partial[static_cast<size_t>(i % (b * t))] += v[static_cast<size_t>(i)];
    EXPECT_EQ(ruvidez::dbuff_sum(d.ptr, N), std::accumulate(partial.begin(), partial.end(), 0.0f)) << N;

    const int P = ruvidez::dbuff_sum_tree_partials(N);
    std::vector<float> s(v.begin(), v.begin() + P);
    for (int i = P; i < N; ++i) s[static_cast<size_t>(i % P)] += v[static_cast<size_t>(i)];
    for (int h = P / 2; h >= 1; h /= 2) {
      for (int i = 0; i < h; ++i) s[static_cast<size_t>(i)] += s[static_cast<size_t>(i + h)];
    }
    EXPECT_EQ(ruvidez::dbuff_sum_tree(d.ptr, N), s[0]) << N;
    if (N > 1000) {
      EXPECT_NE(std::accumulate(v.begin(), v.end(), 0.0f), s[0]) << "the data does not tell orders apart";
    }
  }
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
  EXPECT_EQ(ruvidez::dbuff_sum_tree<float>(nullptr, 4), 0.0f);
  EXPECT_EQ(ruvidez::dbuff_sum_tree(d.ptr, 0), 0.0f);
  EXPECT_EQ(ruvidez::dbuff_sum_tree(d.ptr, -5), 0.0f);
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

// A failed copy of the partials back to the host: the reduction prints its own
// error line, reports 0 as for a failed allocation, and leaves no error
// pending, so the next, unrelated reduction runs clean.
TEST(DbuffReductions, FailedCopyBackIsReportedAndNothingStaysPending) {
  device_vector<float> d(std::vector<float>(5000, 2.0f));
  const auto sum = [&] { return std::vector<float>{ruvidez::dbuff_sum(d.ptr, 5000)}; };
  const auto tree_sum = [&] { return std::vector<float>{ruvidez::dbuff_sum_tree(d.ptr, 5000)}; };
  const auto extremes = [&] {
    float lo = -1.0f, hi = -1.0f;
    ruvidez::dbuff_minmax(d.ptr, 5000, &lo, &hi);
    return std::vector<float>{lo, hi};
  };
  const struct {
    const char* what;
    int copy;  // the reduction's copies back: a sum's partials; the maxima, then the minima
    std::function<std::vector<float>()> run;
    const char* message;
  } cases[] = {
      {"sum", 1, sum, "kelcu::dbuff_sum error: "},
      {"tree sum", 1, tree_sum, "kelcu::dbuff_sum_tree error: "},
      {"maxima", 1, extremes, "kelcu::dbuff_minmax error: "},
      {"minima", 2, extremes, "kelcu::dbuff_minmax error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t blocks = cuda_standin::live_device_blocks();
    std::vector<float> failed;
    const std::string out = ruvidez_test::capture_stdout([&] {
      cuda_standin::fail_device_copy(c.copy);
      failed = c.run();
      cuda_standin::clear_fault_injection();
    });
    EXPECT_EQ(failed, std::vector<float>(failed.size(), 0.0f));
    EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
    // The next reduction sees no error of this one.
    float healthy = 0.0f;
    const std::string next = ruvidez_test::capture_stdout([&] { healthy = ruvidez::dbuff_sum(d.ptr, 5000); });
    EXPECT_EQ(next, "");
    EXPECT_EQ(healthy, 10000.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cuda_standin::live_device_blocks(), blocks);
  }
}
#endif

}  // namespace
