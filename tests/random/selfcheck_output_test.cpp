// The generator self-checks: the printed sequences and statistics, and the
// four array files of kelcurand_tests2 read back byte for byte and by numpy.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../array/kelcuarray_dops_fixtures.hpp"
#include "random/kelcurandom1.hpp"
#include "random/kelcurandom1_dbuff.hpp"
#include "random/kelcurandom1_hbuff.hpp"
#include "random/kelcurandom_tests1.hpp"
#include "support/test_support.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include <filesystem>

#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace rr = ruvidez::random;

namespace {

// A GPU fill of N elements copied into host.
template <class T, class Fill>
void device_fill_to_host(T* host, int N, Fill fill) {
  ruvidez::device_buffer<T> dev(N);
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(fill(dev.data()), ruvidez::kelcu_success);
  EXPECT_EQ(ruvidez::copy_to_host(host, dev), ruvidez::kelcu_success);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The number after the last ' ' (or after '=' for the "name[i] = value" lines).
double value_of(const std::string& line) { return std::stod(line.substr(line.find_last_of(" \t") + 1)); }

TEST(KelcurandTests1, SequencesFromTheFixedSeeds) {
  const auto out = lines_of(ruvidez_test::capture_stdout([] { rr::kelcurand_tests1(); }));
  ASSERT_GE(out.size(), 34u + 14u);
  EXPECT_EQ(out[0], "Random number generator basic function test:");
  EXPECT_EQ(out[1], "from seed 1...");
  EXPECT_EQ(out[2], "randui32[0] = 3308818989");
  EXPECT_EQ(out[3], "randui32[1] = 2919225448");
  EXPECT_EQ(out[4], "randui32[2] = 1885241192");
  EXPECT_EQ(out[12], "from seed 1...");
  EXPECT_EQ(out[13], "randf[0] = 0.770");
  EXPECT_EQ(out[14], "randf[1] = 0.680");
  EXPECT_EQ(out[15], "randf[2] = 0.439");
  EXPECT_EQ(out[23], "from seed 0...");
  EXPECT_EQ(out[24], "randf[0] = 0.995");
  EXPECT_EQ(out[25], "randf[1] = 0.218");
  EXPECT_EQ(out[26], "randf[2] = 0.501");

  // The second block is the first one scaled by 2^-32; the third is rand from seed 0.
  rr::xs64ss_state zero(0u);
  for (int i = 0; i < 10; ++i) {
    char expect[64];
    std::snprintf(expect, sizeof expect, "randui32[%d] = ", i);
    ASSERT_EQ(out[2 + i].rfind(expect, 0), 0u) << out[2 + i];
    const double u = value_of(out[2 + i]);
    std::snprintf(expect, sizeof expect, "randf[%d] = %1.3f", i, static_cast<double>(static_cast<float>(u) * 0x1p-32f));
    EXPECT_EQ(out[13 + i], expect);
    std::snprintf(expect, sizeof expect, "randf[%d] = %1.3f", i, rr::rand(&zero));
    EXPECT_EQ(out[24 + i], expect);
  }
}

// Both statistics blocks from seed 2: the float and double normals come from
// the same 32-bit outputs, so their figures agree to the float's precision.
TEST(KelcurandTests1, StatisticsOfBothNormals) {
  const auto f = lines_of(ruvidez_test::capture_stdout([] { rr::kelcurand_tests1_randstat1(); }));
  const auto d = lines_of(ruvidez_test::capture_stdout([] { rr::kelcurand_tests1_randstat2(); }));
  ASSERT_EQ(f.size(), 8u);
  ASSERT_EQ(d.size(), 8u);
  EXPECT_EQ(f[0], "from seed 2...");
  EXPECT_EQ(f[1], "Statistics for randnf() N=100000");
  EXPECT_EQ(d[0], "from seed 2...");
  EXPECT_EQ(d[1], "Statistics for randn() N=100000");
  const char* names[6] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
  std::map<std::string, double> fv, dv;
  for (int k = 0; k < 6; ++k) {
    const std::string label = std::string("\t") + names[k] + ": ";
    ASSERT_EQ(f[2 + k].rfind(label, 0), 0u) << f[2 + k];
    ASSERT_EQ(d[2 + k].rfind(label, 0), 0u) << d[2 + k];
    fv[names[k]] = value_of(f[2 + k]);
    dv[names[k]] = value_of(d[2 + k]);
    // Three significant digits against six.
    char three[32];
    std::snprintf(three, sizeof three, "%1.3g", dv[names[k]]);
    if (k != 2 && k != 4) {
      EXPECT_EQ(f[2 + k].substr(label.size()), three) << names[k];
    }
  }
  EXPECT_NEAR(dv["mean"], 0.0, 0.02);
  EXPECT_NEAR(dv["stdev"], 1.0, 0.01);
  EXPECT_LT(dv["min"], -3.5);
  EXPECT_GT(dv["max"], 3.5);
  EXPECT_GE(dv["mindelta"], 0.0);
  EXPECT_LT(dv["mindelta"], 1e-3);
  EXPECT_NEAR(fv["mean"], dv["mean"], 1e-4);  // the float sum rounds differently
  EXPECT_NEAR(fv["mindelta"], dv["mindelta"], 1e-6);
}

// Runs ruvidez_selfcheck with the given checks in a fresh directory "w" of dir.
ruvidez_test::command_result run_in(const ruvidez_test::scratch_dir& dir, const std::string& checks) {
  return ruvidez_test::run_command("mkdir -p " + dir.file("w") + " && cd " + dir.file("w") + " && " +
                                   ruvidez_test::program("ruvidez_selfcheck") + " " + checks);
}

TEST(KelcurandTests2, MissingDirectoryPrintsTheErrorsAndGoesOn) {
  RUVIDEZ_REQUIRE_DEVICE();
  ruvidez_test::scratch_dir dir;
  const auto r = run_in(dir, "kelcurand_tests2");
  EXPECT_EQ(r.status, 0);
  const char* fills[4][2] = {{"hbuff_randf", "randf_array.bin"},
                             {"dbuff_randf", "randf_array2.bin"},
                             {"hbuff_randint", "randint_array.bin"},
                             {"dbuff_randint", "randint_array2.bin"}};
  size_t at = 0;
  for (const auto& f : fills) {
    const std::string timing = std::string(f[0]) + " execution time: ";
    const size_t t = r.output.find(timing, at);
    ASSERT_EQ(t, at) << r.output;
    const size_t msec = r.output.find(" msec\n", t);
    ASSERT_NE(msec, std::string::npos);
    const std::string errors =
        std::string("fwrite_ndarray: fp=NULL\nkelcurand_tests2_1 error: could not write ") + "../test_scripts/" + f[1];
    EXPECT_EQ(r.output.compare(msec + 6, errors.size(), errors), 0) << r.output;
    at = msec + 6 + errors.size();
  }
  EXPECT_EQ(at, r.output.size());
}

// The four files from a fresh process: the global state starts as
// xs64ss_state(0), and the fills continue one another's sequence, so the same
// calls here on an owned state must give the same bytes. Writes 256 MB; only
// in plain builds.
TEST(KelcurandTests2, FilesHoldTheFillsOfTheGlobalSequence) {
  RUVIDEZ_REQUIRE_DEVICE();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "writes 256 MB; covered by the plain build";
#endif
  ruvidez_test::scratch_dir dir;
  ASSERT_EQ(ruvidez_test::run_command("mkdir " + dir.file("test_scripts")).status, 0);
  const auto r = run_in(dir, "kelcurand_tests2");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output.find("error"), std::string::npos) << r.output;

  const int N = 4096 * 4096;
  rr::xs64ss_state parent(0u);
  std::vector<float> f1(N), f2(N);
  std::vector<int> i3(N), i4(N);
  ASSERT_EQ(rr::hbuff_randf(f1.data(), N, &parent), 1);
  device_fill_to_host(f2.data(), N, [&](float* d) { return rr::dbuff_randf(d, N, &parent); });
  ASSERT_EQ(rr::hbuff_randint(i3.data(), N, 0, 10, &parent), 1);
  device_fill_to_host(i4.data(), N, [&](int* d) { return rr::dbuff_randint(d, N, 0, 10, &parent); });

  const struct {
    const char* name;
    const void* expected;
    const char* type;
  } files[] = {{"randf_array.bin", f1.data(), "float32"},
               {"randf_array2.bin", f2.data(), "float32"},
               {"randint_array.bin", i3.data(), "int32"},
               {"randint_array2.bin", i4.data(), "int32"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.file(std::string("test_scripts/") + f.name);
    const std::string bytes = ruvidez_test::read_file(path);
    ASSERT_EQ(bytes.size(), 67108876u);
    const int header[3] = {2, 4096, 4096};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 12), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, f.expected, 4u * N), 0);

    const auto arrays = dops_test::read_with_numpy(path, f.type);
    ASSERT_EQ(arrays.size(), 2u);
    EXPECT_EQ(arrays[0].header, "rank=2 dims=4096,4096 count=16777216");
    if (std::string(f.type) == "int32") {
      EXPECT_EQ(arrays[0].min, 0.0);
      EXPECT_EQ(arrays[0].max, 9.0);
      EXPECT_NEAR(arrays[0].mean, 4.5, 0.01);
    } else {
      EXPECT_GE(arrays[0].min, 0.0);
      EXPECT_LE(arrays[0].max, 1.0);
      EXPECT_NEAR(arrays[0].mean, 0.5, 0.001);
    }
    EXPECT_EQ(arrays[1].min, 0.0);  // no trailing bytes
  }
}

#if defined(RUVIDEZ_BACKEND_HOST)
// In this process, so that the stand-in refuses the fill's kernel: the fill's
// message is printed and its file is left empty, never filled with a buffer
// the kernel did not write.
TEST(KelcurandTests2, AFailedFillWritesNothing) {
  ruvidez_test::scratch_dir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("test_scripts")));
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("w")));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.file("w"));
  const std::string out = ruvidez_test::capture_stdout([] {
    cuda_standin::fail_kernel(1, false);
    rr::kelcurand_tests2_2();
    ruvidez_test::clear_fault_injection();
  });
  std::filesystem::current_path(cwd);
  EXPECT_EQ(out.rfind(std::string("dbuff_randf: cuda error ") + cudaGetErrorString(cudaErrorLaunchOutOfResources) +
                          "\ndbuff_randf execution time: ",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("kelcurand_tests2_1 error"), std::string::npos) << out;
  EXPECT_EQ(ruvidez_test::read_file(dir.file("test_scripts/randf_array2.bin")), "");
}
#endif

}  // namespace
