// The dpr32 GPU fills: the host-side seed chain, what each thread writes,
// refused shapes and failed steps, and the self-check's file read back by numpy.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../array/kelcuarray_dops_fixtures.hpp"
#include "random/kelcurandlcg.hpp"
#include "random/lcg_device_fill.hpp"
#include "support/device_vector.hpp"
#include "support/test_support.hpp"
#include "util/host_alloc.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include <filesystem>

#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace lcg = ruvidez::random::lcg;
using ruvidez_test::device_vector;

namespace {

using fill_fn = void (*)(float*, int, int*, int, int);

// Element i is draw i / P from thread seed i % P.
std::vector<float> expected_fill(bool normal, const std::vector<int>& thread_seeds, int N) {
  const int P = static_cast<int>(thread_seeds.size());
  std::vector<float> out(static_cast<size_t>(N));
  for (int j = 0; j < P && j < N; ++j) {
    int s = thread_seeds[j];
    for (int i = j; i < N; i += P) out[i] = normal ? lcg::dpr32_randnf(&s) : lcg::dpr32_randf(&s);
  }
  return out;
}

TEST(DbuffRandDpr32, ThreadSeedsChainFromTheCallersSeed) {
  RUVIDEZ_REQUIRE_DEVICE();
  // From 15 with 4 threads: s = s + j + 1, then one step (values from Python integers).
  const std::vector<int> chain = {402193, 446299300, 171002360, 297902397};
  const struct {
    const char* what;
    fill_fn fill;
    bool normal;
  } fills[] = {{"uniform", ruvidez::dbuff_rand_dpr32, false}, {"normal", ruvidez::dbuff_rand_dpr32n, true}};
  for (const auto& f : fills) {
    SCOPED_TRACE(f.what);
    const int N = 23;
    device_vector<float> d(std::vector<float>(N, NAN));
    int seed = 15;
    f.fill(d.ptr, N, &seed, 2, 2);
    EXPECT_EQ(seed, chain.back());
    const auto got = d.read();
    const auto expected = expected_fill(f.normal, chain, N);
    for (int i = 0; i < N; ++i) {
#if defined(RUVIDEZ_BACKEND_CUDA)
      if (f.normal) {
        EXPECT_NEAR(got[i], expected[i], 1e-5f * (1.0f + std::fabs(expected[i]))) << i;
        continue;
      }
#endif
      EXPECT_EQ(got[i], expected[i]) << i;
    }
  }
}

TEST(DbuffRandDpr32, DefaultShapeLeavesTheLastOf131072Seeds) {
  RUVIDEZ_REQUIRE_DEVICE();
  const int N = 1000;  // fewer elements than threads: most threads only read their seed
  device_vector<float> d(std::vector<float>(N, NAN));
  int seed = 15;
  ruvidez::dbuff_rand_dpr32(d.ptr, N, &seed, ruvidez::kelcu_defnblocks, ruvidez::kelcu_defnthreads);
  EXPECT_EQ(seed, 18022415);  // the 131072nd chained seed, from Python integers
  const auto got = d.read();
  int s = 402193;  // thread 0's seed
  EXPECT_EQ(got[0], lcg::dpr32_randf(&s));
  for (float x : got) {
    ASSERT_GE(x, 0.0f);
    ASSERT_LE(x, 1.0f);
  }

  // A null seed starts the chain from 1 and keeps nothing.
  device_vector<float> e(std::vector<float>(4, NAN));
  ruvidez::dbuff_rand_dpr32(e.ptr, 4, nullptr, 1, 1);
  int one = 1 + 0 + 1;
  lcg::dpr32_nextseed(&one);
  int t = one;
  const auto v = e.read();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], lcg::dpr32_randf(&t)) << i;
}

TEST(DbuffRandDpr32, NothingToDoLeavesSeedAndBuffer) {
  RUVIDEZ_REQUIRE_DEVICE();
  device_vector<float> d(std::vector<float>(8, -1.0f));
  for (fill_fn f : {ruvidez::dbuff_rand_dpr32, ruvidez::dbuff_rand_dpr32n}) {
    int seed = 15;
    f(d.ptr, 0, &seed, 4, 4);
    f(d.ptr, -3, &seed, 4, 4);
    f(nullptr, 8, &seed, 4, 4);
    EXPECT_EQ(seed, 15);
  }
  long wide = 15;
  ruvidez::dbuff_rand_dpr64(d.ptr, 8, &wide, 4, 4);  // has no behaviour
  EXPECT_EQ(wide, 15);
  for (float x : d.read()) EXPECT_EQ(x, -1.0f);
}

TEST(DbuffRandDpr32, RefusedShapesAreReported) {
  RUVIDEZ_REQUIRE_DEVICE();
  const struct {
    int nblocks, nthreads;
    bool seed_advances;  // the chain is built before the runtime refuses the launch
  } cases[] = {{0, 512, false}, {256, 0, false}, {-1, 4, false}, {INT_MAX, 1024, false}, {1, 2048, true}};
  for (const auto& c : cases) {
    for (fill_fn f : {ruvidez::dbuff_rand_dpr32, ruvidez::dbuff_rand_dpr32n}) {
      device_vector<float> d(std::vector<float>(8, -1.0f));
      int seed = 15;
      const std::string out = ruvidez_test::capture_stdout([&] { f(d.ptr, 8, &seed, c.nblocks, c.nthreads); });
      EXPECT_EQ(out.rfind("kelcu::dbuff_rand_dpr32 error: ", 0), 0u) << c.nblocks << "x" << c.nthreads << ": " << out;
      EXPECT_EQ(seed != 15, c.seed_advances) << c.nblocks << "x" << c.nthreads;
      for (float x : d.read()) EXPECT_EQ(x, -1.0f);
    }
  }
}

// The fill's own steps can fail: the device seeds, the host seeds, the copy
// of the seeds (after the buffer's allocation and copy). Each is reported in
// the fill's words before the kernel draws anything from unwritten seeds: the
// buffer and the caller's seed stay as they were, no device block is left
// and nothing is pending.
TEST(DbuffRandDpr32, FailedSeedTableDrawsNothing) {
  if (!ruvidez_test::fault_injection_available()) GTEST_SKIP() << "needs the stand-in's fault injection";
  const struct {
    const char* what;
    int device_allocation, host_allocation, copy;
  } failures[] = {{"device seeds", 2, 0, 0}, {"host seeds", 0, 1, 0}, {"copy of the seeds", 0, 0, 2}};
  for (const auto& f : failures) {
    for (fill_fn fill : {ruvidez::dbuff_rand_dpr32, ruvidez::dbuff_rand_dpr32n}) {
      SCOPED_TRACE(f.what);
      const size_t blocks = ruvidez_test::live_device_blocks();
      std::vector<float> got;
      int seed = 15;
      const std::string out = ruvidez_test::capture_stdout([&] {
        ruvidez_test::fail_device_allocation(f.device_allocation);
        ruvidez::util::fail_host_allocation(f.host_allocation);
        ruvidez_test::fail_device_copy(f.copy);
        device_vector<float> d(std::vector<float>(64, -1.0f));
        fill(d.ptr, 64, &seed, 2, 4);
        ruvidez_test::clear_fault_injection();
        got = d.read();
      });
      EXPECT_EQ(out.rfind("kelcu::dbuff_rand_dpr32 error: ", 0), 0u) << out;
      EXPECT_EQ(seed, 15);
      EXPECT_EQ(got, std::vector<float>(64, -1.0f));
      EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks);
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
  }
}

#if defined(RUVIDEZ_BACKEND_HOST)
// A kernel the device refuses draws nothing: the checked fills say so, after
// the fills' message, and the buffer keeps what it held; the next fill works.
TEST(DbuffRandDpr32, AFailedKernelIsAFailureOfTheCheckedFills) {
  using checked_fn = int (*)(float*, int, int*, int, int);
  const std::string line =
      std::string("kelcu::dbuff_rand_dpr32 error: ") + cudaGetErrorString(cudaErrorLaunchOutOfResources) + "\n";
  for (checked_fn fill : {ruvidez::dbuff_rand_dpr32_checked, ruvidez::dbuff_rand_dpr32n_checked}) {
    device_vector<float> d(std::vector<float>(64, -1.0f));
    int seed = 15;
    int status = 0;
    const std::string out = ruvidez_test::capture_stdout([&] {
      cuda_standin::fail_kernel(1, false);
      status = fill(d.ptr, 64, &seed, 2, 4);
      ruvidez_test::clear_fault_injection();
    });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(out, line);
    EXPECT_EQ(d.read(), std::vector<float>(64, -1.0f));
    EXPECT_EQ(fill(d.ptr, 64, &seed, 2, 4), ruvidez::kelcu_success);
    EXPECT_NE(d.read(), std::vector<float>(64, -1.0f));
    EXPECT_EQ(fill(nullptr, 64, &seed, 2, 4), ruvidez::kelcu_success) << "nothing to do";
  }
}

// The self-check, in this process so that the stand-in refuses the first
// fill's kernel: that fill's message is printed and its array not written;
// the second fill's array is the file's only one.
TEST(DbuffRandDpr32SelfCheck, AFailedFillIsNotWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "writes 100 MB; covered by the plain build";
#endif
  ruvidez_test::scratch_dir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("test_scripts")));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const std::string out = ruvidez_test::capture_stdout([] {
    cuda_standin::fail_kernel(1, false);
    ruvidez::test_dbuff_rand_dpr32();
    ruvidez_test::clear_fault_injection();
  });
  std::filesystem::current_path(cwd);
  EXPECT_NE(out.find(std::string("kelcu::dbuff_rand_dpr32 error: ") +
                     cudaGetErrorString(cudaErrorLaunchOutOfResources) + "\ndbuff_rand_dpr32 exec time: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("dbuff_rand_dpr32n exec time: "), std::string::npos) << out;
  const std::string bytes = ruvidez_test::read_file(dir.file("test_scripts/test_dbuff_rand_dpr32.bin"));
  ASSERT_EQ(bytes.size(), 100000012u);
  const int header[3] = {2, 5000, 5000};
  EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
}
#endif

// The self-check writes two [5000, 5000] arrays (200 000 024 bytes) into
// ./test_scripts/. Big and slow under the address sanitizer, so only in plain builds.
TEST(DbuffRandDpr32SelfCheck, WritesBothArraysUnderTestScripts) {
  RUVIDEZ_REQUIRE_DEVICE();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "writes 200 MB; covered by the plain build";
#endif
  ruvidez_test::scratch_dir dir;
  ASSERT_EQ(ruvidez_test::run_command("mkdir " + dir.file("test_scripts")).status, 0);
  const auto r = ruvidez_test::run_command("cd " + dir.path + " && " + ruvidez_test::program("ruvidez_selfcheck") +
                                           " test_dbuff_rand_dpr32");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.rfind("Tests of dbuff_rand_dpr32...\ndbuff_rand_dpr32 exec time: ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("copy (5000,5000) to host time: "), std::string::npos);
  EXPECT_NE(r.output.find("dbuff_rand_dpr32n exec time: "), std::string::npos);
  EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;

  const std::string path = dir.file("test_scripts/test_dbuff_rand_dpr32.bin");
  FILE* fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  std::fseek(fp, 0, SEEK_END);
  EXPECT_EQ(std::ftell(fp), 200000024L);
  // The first elements of the uniform array: thread g's first draw from its chained seed.
  std::fseek(fp, 12, SEEK_SET);
  float head[2];
  ASSERT_EQ(std::fread(head, sizeof(float), 2, fp), 2u);
  int s0 = 402193, s1 = 446299300;
  EXPECT_EQ(head[0], lcg::dpr32_randf(&s0));
  EXPECT_EQ(head[1], lcg::dpr32_randf(&s1));
  std::fclose(fp);

  const auto arrays = dops_test::read_with_numpy(path, "float32");
  ASSERT_EQ(arrays.size(), 3u);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(arrays[k].header, "rank=2 dims=5000,5000 count=25000000");
  EXPECT_GE(arrays[0].min, 0.0);
  EXPECT_LE(arrays[0].max, 1.0);
  EXPECT_NEAR(arrays[0].mean, 0.5, 0.001);
  EXPECT_NEAR(arrays[0].std, std::sqrt(1.0 / 12.0), 0.001);
  EXPECT_NEAR(arrays[1].mean, 0.0, 0.002);
  EXPECT_NEAR(arrays[1].std, 1.0, 0.002);
  EXPECT_NEAR(arrays[1].frac1, 0.682689, 0.002);
  EXPECT_EQ(arrays[2].min, 0.0);  // no trailing bytes
}

TEST(DbuffRandDpr32SelfCheck, MissingDirectoryStopsBeforeAnyGpuWork) {
  ruvidez_test::scratch_dir dir;
  const auto r = ruvidez_test::run_command("cd " + dir.path + " && " + ruvidez_test::program("ruvidez_selfcheck") +
                                           " test_dbuff_rand_dpr32");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Tests of dbuff_rand_dpr32...\n"
            "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
}

}  // namespace
