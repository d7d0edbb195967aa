// Readiness of the GPU for the library's kernels: the one line and the
// failed pass when the build has no code for the device or the context is
// lost (driven by the stand-in's hooks), errors that clear leaving the
// context usable; and launch shapes beyond the hardware's refused on every
// backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/kelcu_defs.hpp"
#include "util/kelcu_gpustate.hpp"
#include "util/kelcu_launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;

RUVIDEZ_KERNEL void write_global_index(int* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[t] = t;
}

TEST(LaunchShapes, ShapesBeyondTheHardwareAreRefusedAndNothingRuns) {
  RUVIDEZ_REQUIRE_DEVICE();
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 2048 * sizeof(int)), cudaSuccess);
  const std::vector<int> minus(2048, -1);
  ASSERT_EQ(cudaMemcpy(dev, minus.data(), 2048 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  struct shape {
    long long blocks, threads;
  };
  // The last three would narrow to valid shapes (2^32 + 1 blocks to one block, 2^32 + 32 threads to 32).
  const shape shapes[] = {
      {0, 32}, {1, 0}, {1, 1025}, {-4, 32}, {1LL << 31, 32}, {(1LL << 32) + 1, 32}, {1, (1LL << 32) + 32}};
  for (const shape s : shapes) {
    cudaGetLastError();
    ruvidez::launch(write_global_index, s.blocks, s.threads)(dev);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << s.blocks << " x " << s.threads;
    EXPECT_EQ(ruvidez::launch_checked(write_global_index, s.blocks, s.threads)(dev), cudaErrorInvalidConfiguration);
  }
  std::vector<int> out(2048, 0);
  ASSERT_EQ(cudaMemcpy(out.data(), dev, 2048 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int v : out) ASSERT_EQ(v, -1);
  cudaFree(dev);
  EXPECT_FALSE(ruvidez::gpu_context_lost()) << "a refused shape leaves the context as it was";
}

#if defined(RUVIDEZ_BACKEND_HOST)

marchingtet_pars small_fractal() {
  return ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 8, 8, 4, 2.0f);
}

// Each case starts from a fresh context and forgets it afterwards, as a new process would.
class GpuReadiness : public ::testing::Test {
 protected:
  void SetUp() override {
    ruvidez::reset_gpu_state();
    engine = set_accelerated_kernels(false);
    blocks = cuda_standin::live_device_blocks();
  }
  void TearDown() override {
    cuda_standin::clear_fault_injection();
    ruvidez::reset_gpu_state();
    set_accelerated_kernels(engine);
  }

  // Both passes fail with exactly `line` after their names, allocate nothing and leave the bag alone.
  void expect_passes_fail_with(const std::string& line) {
    float area = -1.0f;
    int status = 0;
    std::string out = capture_stdout([&] { status = marchingtets_area_gpu_checked(small_fractal(), &area); });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(out, "marchingtets_area_gpu error: " + line + "\n");
    bagoftriangles bag;
    bag.trianglebuffer.resize(9);
    out = capture_stdout([&] { status = marchingtets_gpu_checked(small_fractal(), &bag); });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(out, "marchingtets_gpu error: " + line + "\n");
    EXPECT_EQ(bag.trianglebuffer.length, 9);
    EXPECT_EQ(cuda_standin::live_device_blocks(), blocks);
  }

  bool engine = true;
  size_t blocks = 0;
};

TEST_F(GpuReadiness, ReadyDeviceSaysNothing) {
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), "");
  const std::string out = capture_stdout([] { EXPECT_EQ(ruvidez::gpu_ready("pass"), ruvidez::kelcu_success); });
  EXPECT_EQ(out, "");
}

TEST_F(GpuReadiness, NoCodeForTheDeviceIsOneLineAtEveryPass) {
  cuda_standin::lack_kernel_image(6, 1);
  const std::string line =
      "this build has no code for compute capability 6.1; rebuild with -DCMAKE_CUDA_ARCHITECTURES=61";
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), line);
  const std::string out = capture_stdout([] { EXPECT_EQ(ruvidez::gpu_ready("pass"), ruvidez::kelcu_failure); });
  EXPECT_EQ(out, "pass error: " + line + "\n");
  expect_passes_fail_with(line);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the check leaves no error pending";
  EXPECT_FALSE(ruvidez::gpu_context_lost());
}

TEST_F(GpuReadiness, AStickyKernelFaultLosesTheContextForEveryLaterPass) {
  cuda_standin::fail_kernel(1, true);
  float area = -1.0f;
  const std::string first = capture_stdout([&] { marchingtets_area_gpu_checked(small_fractal(), &area); });
  const std::string fault = cudaGetErrorString(cudaErrorLaunchFailure);
  EXPECT_EQ(first, "marchingtets_gpu_areacount error: " + fault + "\n");
  EXPECT_EQ(area, 0.0f);
  EXPECT_TRUE(ruvidez::gpu_context_lost());
  const std::string line = "the GPU context is lost (" + fault + "); no GPU work can run in this process";
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), line);
  expect_passes_fail_with(line);
}

TEST_F(GpuReadiness, AnErrorThatClearsLeavesTheContextUsable) {
  cuda_standin::fail_kernel(1, false);
  float area = -1.0f;
  capture_stdout([&] { EXPECT_EQ(marchingtets_area_gpu_checked(small_fractal(), &area), ruvidez::kelcu_failure); });
  EXPECT_FALSE(ruvidez::gpu_context_lost());
  EXPECT_EQ(ruvidez::gpu_unusable_reason(), "");
  EXPECT_EQ(marchingtets_area_gpu_checked(small_fractal(), &area), ruvidez::kelcu_success);
  EXPECT_GT(area, 0.0f);
}

#endif  // RUVIDEZ_BACKEND_HOST

}  // namespace
