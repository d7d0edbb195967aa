// The CPU stand-in of the GPU runtime: memory tracking, checked copies and
// fills, the last-error model, the single device, launches and fault
// injection (failed allocations, kernels that are refused or fault and lose
// the context, a device the build has no code for).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "array/kelcuarray.hpp"
#include "cuda_standin/cuda_standin.hpp"
#include "cuda_standin/detail/fault_injection.hpp"
#include "cuda_standin/launch.hpp"
#include "support/test_support.hpp"
#include "util/gpu_state.hpp"
#include "util/launch.hpp"

namespace {

RUVIDEZ_KERNEL void write_global_index(int* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[t] = t;
}

RUVIDEZ_KERNEL void write_shape(int* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  out[4 * t + 0] = static_cast<int>(blockIdx.x);
  out[4 * t + 1] = static_cast<int>(threadIdx.x);
  out[4 * t + 2] = static_cast<int>(blockDim.x);
  out[4 * t + 3] = static_cast<int>(gridDim.x);
}

struct big_record {
  float values[40];
};

// Parameters are per-thread copies: a thread that changes its own copy changes nobody else's.
RUVIDEZ_KERNEL void mutate_own_copy(big_record r, float* out) {
  const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  r.values[3] += static_cast<float>(t);
  out[t] = r.values[3];
}

RUVIDEZ_KERNEL void free_from_device(float* p) { ruvidez::device_code_free(p); }

// A kernel that ends the life of a device copy of an array (on the cuda
// backend it does not compile: the destructor is host code).
RUVIDEZ_KERNEL void destroy_record(ruvidez::cuarray<float>* record) { record->~cuarray(); }

TEST(StandinMemory, AllocationsAreTrackedAndReleased) {
  cudaGetLastError();
  const size_t before = cuda_standin::live_device_blocks();
  float* a = nullptr;
  float* b = nullptr;
  float stale = 0.0f;
  b = &stale;
  ASSERT_EQ(cudaMalloc(&a, 64 * sizeof(float)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, 0), cudaSuccess);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr) << "0 bytes succeed with a null pointer, as the real runtime may give them";
  EXPECT_EQ(cuda_standin::live_device_blocks(), before + 1);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cuda_standin::live_device_blocks(), before);
  int host = 0;
  EXPECT_NE(cudaFree(&host), cudaSuccess) << "freeing memory the stand-in never handed out";
  EXPECT_NE(cudaGetLastError(), cudaSuccess);
}

TEST(StandinMemory, CopiesRoundTripInsideABlock) {
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 8 * sizeof(int)), cudaSuccess);
  const int in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int out[8] = {};
  EXPECT_EQ(cudaMemcpy(dev, in, sizeof in, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out, dev + 2, 6 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(out, in + 2, 6 * sizeof(int)), 0);
  EXPECT_EQ(cudaMemcpy(out, dev, sizeof in, 2), cudaSuccess) << "the numeric kind 2 is device to host";
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaFree(dev);
}

TEST(StandinMemory, MemsetFillsInsideABlockAndIsRefusedOutside) {
  unsigned char* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 16), cudaSuccess);
  std::vector<unsigned char> bytes(16, 1);
  ASSERT_EQ(cudaMemcpy(dev, bytes.data(), 16, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemset(dev + 4, 0xAB, 8), cudaSuccess);
  EXPECT_EQ(cudaMemset(dev, 0, 0), cudaSuccess);
  cudaGetLastError();
  EXPECT_EQ(cudaMemset(dev + 8, 0, 9), cudaErrorInvalidValue) << "past the end of the block";
  EXPECT_EQ(cudaMemset(bytes.data(), 0, 4), cudaErrorInvalidValue) << "host memory";
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  ASSERT_EQ(cudaMemcpy(bytes.data(), dev, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i >= 4 && i < 12 ? 0xAB : 1) << "byte " << i;
  cudaFree(dev);
}

TEST(StandinMemory, BadCopiesAreRefusedAndWriteNothing) {
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 4 * sizeof(int)), cudaSuccess);
  int host[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  int other[8] = {};
  struct bad_copy {
    const char* what;
    void* dst;
    const void* src;
    size_t bytes;
    cudaMemcpyKind kind;
  };
  const bad_copy cases[] = {
      {"host to an address never allocated", other, host, sizeof(int), cudaMemcpyHostToDevice},
      {"device to host from an address never allocated", host, other, sizeof(int), cudaMemcpyDeviceToHost},
      {"host to device past the end of the block", dev, host, 5 * sizeof(int), cudaMemcpyHostToDevice},
      {"device to host past the end of the block", host, dev + 1, 4 * sizeof(int), cudaMemcpyDeviceToHost},
      {"from a null device pointer", host, nullptr, sizeof(int), cudaMemcpyDeviceToHost},
      {"an unknown direction", host, dev, sizeof(int), static_cast<cudaMemcpyKind>(7)},
  };
  for (const bad_copy& c : cases) {
    cudaGetLastError();
    EXPECT_NE(cudaMemcpy(c.dst, c.src, c.bytes, c.kind), cudaSuccess) << c.what;
    EXPECT_NE(cudaGetLastError(), cudaSuccess) << c.what;
  }
  for (int v : host) EXPECT_EQ(v, 9) << "a refused copy wrote into host memory";
  for (int v : other) EXPECT_EQ(v, 0);
  cudaFree(dev);
}

TEST(StandinErrors, LastErrorIsReturnedOnceThenReset) {
  cudaGetLastError();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(3), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(StandinErrors, MessagesAreDistinctAndPrintable) {
  const cudaError_t codes[] = {cudaSuccess, cudaErrorInvalidValue, cudaErrorMemoryAllocation,
                               cudaErrorInvalidConfiguration, cudaErrorInvalidDevice};
  std::vector<std::string> seen;
  for (cudaError_t c : codes) {
    const std::string m = cudaGetErrorString(c);
    EXPECT_FALSE(m.empty());
    for (const auto& s : seen) EXPECT_NE(m, s);
    seen.push_back(m);
  }
  EXPECT_FALSE(std::string(cudaGetErrorString(static_cast<cudaError_t>(12345))).empty());
}

TEST(StandinDevice, OneDeviceNumberedZero) {
  int device = -1;
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
  cudaGetLastError();
  EXPECT_TRUE(ruvidez::gpu_device_present());
}

TEST(StandinLaunch, EveryThreadOfTheGridRunsOnceWithItsIndices) {
  struct shape {
    int blocks, threads;
  };
  for (const shape s : {shape{1, 1}, shape{3, 5}, shape{9, 256}, shape{1000, 33}, shape{2, 1024}}) {
    const int n = s.blocks * s.threads;
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 4 * n * sizeof(int)), cudaSuccess);
    ruvidez::launch(write_shape, s.blocks, s.threads)(dev);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> out(4 * n, -1);
    cudaMemcpy(out.data(), dev, 4 * n * sizeof(int), cudaMemcpyDeviceToHost);
    for (int t = 0; t < n; ++t) {
      ASSERT_EQ(out[4 * t + 0], t / s.threads) << s.blocks << "x" << s.threads << " thread " << t;
      ASSERT_EQ(out[4 * t + 1], t % s.threads);
      ASSERT_EQ(out[4 * t + 2], s.threads);
      ASSERT_EQ(out[4 * t + 3], s.blocks);
    }
    cudaFree(dev);
  }
  EXPECT_EQ(threadIdx.x, 0u) << "indices leak out of the kernel";
  EXPECT_FALSE(cuda_standin::in_kernel());
}

// Work shared out by place in the pool finds a thread on the same part of
// its data launch after launch only if each thread keeps one place, no two
// threads share one, and the launching thread is place 0.
TEST(StandinLaunch, EveryThreadKeepsItsOwnPlaceInThePool) {
  struct record {
    std::mutex lock;
    std::map<std::thread::id, std::vector<int>> places;
  } seen;
  const int members = cuda_standin::pool_size();
  for (int launch = 0; launch < 50; ++launch) {
    cuda_standin::run_blocks(
        static_cast<unsigned int>(4 * members),
        [](void* context, unsigned int) {
          record& r = *static_cast<record*>(context);
          const int place = cuda_standin::pool_member();
          std::lock_guard<std::mutex> guard(r.lock);
          r.places[std::this_thread::get_id()].push_back(place);
        },
        &seen);
  }
  EXPECT_EQ(cuda_standin::pool_member(), 0);
  std::map<int, int> threads_of_place;
  for (const auto& [thread, places] : seen.places) {
    ASSERT_FALSE(places.empty());
    for (const int place : places) ASSERT_EQ(place, places.front()) << "a thread changed its place";
    EXPECT_GE(places.front(), 0);
    EXPECT_LT(places.front(), members);
    if (thread == std::this_thread::get_id()) {
      EXPECT_EQ(places.front(), 0);
    }
    ++threads_of_place[places.front()];
  }
  for (const auto& [place, threads] : threads_of_place) EXPECT_EQ(threads, 1) << "place " << place;
}

// Launches follow each other faster than a worker's watch for the next one
// ends, and now and then after a pause long enough for the workers to
// sleep; launches of fewer blocks than members wake only some workers, which
// the next launch must not confuse with its own. Every block of every launch
// runs exactly once, while its launch is in progress.
TEST(StandinLaunch, BackToBackLaunchesOfAnySizeRunEachBlockOnce) {
  struct launch_record {
    std::atomic<bool> open{false};
    std::atomic<int> strays{0};
    std::vector<std::atomic<int>> runs;
    explicit launch_record(size_t n) : runs(n) {}
  };
  const int members = cuda_standin::pool_size();
  const unsigned int most = static_cast<unsigned int>(2 * members + 1);
  launch_record r(most);
  for (int launch = 0; launch < 1500; ++launch) {
    const unsigned int blocks = 1 + static_cast<unsigned int>(launch * 7) % most;
    for (auto& n : r.runs) n.store(0);
    r.open.store(true);
    cuda_standin::run_blocks(
        blocks,
        [](void* context, unsigned int block) {
          launch_record& rec = *static_cast<launch_record*>(context);
          if (!rec.open.load()) rec.strays.fetch_add(1);
          rec.runs[block].fetch_add(1);
        },
        &r);
    r.open.store(false);
    for (unsigned int b = 0; b < most; ++b) {
      ASSERT_EQ(r.runs[b].load(), b < blocks ? 1 : 0) << "launch " << launch << " of " << blocks << ", block " << b;
    }
    if (launch % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(r.strays.load(), 0) << "blocks ran after their launch returned";
}

TEST(StandinLaunch, RefusedConfigurationRecordsAnErrorAndRunsNothing) {
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 2048 * sizeof(int)), cudaSuccess);
  std::vector<int> minus(2048, -1);
  cudaMemcpy(dev, minus.data(), 2048 * sizeof(int), cudaMemcpyHostToDevice);
  struct shape {
    long long blocks, threads;
  };
  for (const shape s : {shape{0, 32}, shape{1, 0}, shape{1, 1025}, shape{-4, 32}}) {
    cudaGetLastError();
    ruvidez::launch(write_global_index, s.blocks, s.threads)(dev);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << s.blocks << "x" << s.threads;
  }
  std::vector<int> out(2048, 0);
  cudaMemcpy(out.data(), dev, 2048 * sizeof(int), cudaMemcpyDeviceToHost);
  for (int v : out) ASSERT_EQ(v, -1);
  cudaFree(dev);
}

TEST(StandinLaunch, ParametersAreCopiedPerThread) {
  big_record r{};
  r.values[3] = 100.0f;
  float* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 64 * sizeof(float)), cudaSuccess);
  ruvidez::launch(mutate_own_copy, 4, 16)(r, dev);
  cudaDeviceSynchronize();
  float out[64];
  cudaMemcpy(out, dev, sizeof out, cudaMemcpyDeviceToHost);
  for (int t = 0; t < 64; ++t) EXPECT_EQ(out[t], 100.0f + static_cast<float>(t));
  EXPECT_EQ(r.values[3], 100.0f) << "the caller's record is not the kernel's";
  cudaFree(dev);
}

// Device free() of memory from cudaMalloc is undefined on a GPU; here it is
// the kernel fault it would be there at best, and nothing is released.
TEST(StandinLaunch, DeviceCodeCannotReleaseMemoryFromCudaMalloc) {
  EXPECT_FALSE(ruvidez::running_on_device());
  float* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  const size_t blocks = cuda_standin::live_device_blocks();
  EXPECT_EQ(ruvidez::launch_checked(free_from_device, 1, 1)(p), cudaErrorLaunchFailure);
  EXPECT_EQ(cuda_standin::live_device_blocks(), blocks) << "nothing was released";
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << "the context is lost";
  cuda_standin::clear_fault_injection();
  ruvidez::reset_gpu_state();
  EXPECT_EQ(cudaFree(p), cudaSuccess);

  ruvidez::cuarray<float> host;
  ASSERT_EQ(host.resize(8), ruvidez::kelcu_success);
  ruvidez::cuarray<float>* record = nullptr;
  ASSERT_EQ(host._device_send_overwrite(&record), ruvidez::kelcu_success);
  const size_t with_copy = cuda_standin::live_device_blocks();
  EXPECT_EQ(ruvidez::launch_checked(destroy_record, 1, 1)(record), cudaErrorLaunchFailure);
  EXPECT_EQ(cuda_standin::live_device_blocks(), with_copy);
  cuda_standin::clear_fault_injection();
  ruvidez::reset_gpu_state();
  ruvidez::cuarray<float>::_device_release(&record);
  EXPECT_EQ(cuda_standin::live_device_blocks(), with_copy - 2) << "the host releases the copy and its buffer";
}

TEST(StandinFaultInjection, TheChosenAllocationFailsAndOnlyThatOne) {
  for (int k = 1; k <= 3; ++k) {
    cuda_standin::fail_device_allocation(k);
    void* p[4] = {};
    cudaError_t status[4];
    for (int i = 0; i < 4; ++i) status[i] = cudaMalloc(&p[i], 8);
    for (int i = 0; i < 4; ++i) {
      if (i == k - 1) {
        EXPECT_EQ(status[i], cudaErrorMemoryAllocation) << "k=" << k;
        EXPECT_EQ(p[i], nullptr);
      } else {
        EXPECT_EQ(status[i], cudaSuccess) << "k=" << k << " i=" << i;
        EXPECT_NE(p[i], nullptr);
      }
      cudaFree(p[i]);
    }
    cudaGetLastError();
  }
  cuda_standin::fail_device_allocation(2);
  cuda_standin::clear_fault_injection();
  void* q[2] = {};
  EXPECT_EQ(cudaMalloc(&q[0], 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&q[1], 8), cudaSuccess) << "a cleared hook fails nothing";
  cudaFree(q[0]);
  cudaFree(q[1]);
}

// After a kernel fault that clears, everything works at once; after one
// that loses the context, every later call fails with its error until the
// hooks are cleared (a fresh context).
TEST(StandinFaultInjection, KernelFaultsAreRefusedLaunchesOrALostContext) {
  struct fault_case {
    bool sticky;
    cudaError_t error;
  };
  for (const fault_case c :
       {fault_case{false, cudaErrorLaunchOutOfResources}, fault_case{true, cudaErrorLaunchFailure}}) {
    cudaGetLastError();
    int* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(dev, 0xFF, 64 * sizeof(int)), cudaSuccess);
    cuda_standin::fail_kernel(2, c.sticky);
    ruvidez::launch(write_global_index, 2, 32)(dev);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the first launch runs";
    ruvidez::launch(write_global_index, 2, 32)(dev);
    EXPECT_EQ(cudaGetLastError(), c.error);
    EXPECT_EQ(cudaGetLastError() != cudaSuccess, c.sticky) << "a second read";
    EXPECT_EQ(cudaDeviceSynchronize() != cudaSuccess, c.sticky);
    int* other = nullptr;
    EXPECT_EQ(cudaMalloc(&other, 4) != cudaSuccess, c.sticky);
    EXPECT_EQ(cudaMemset(dev, 0, 4) != cudaSuccess, c.sticky);
    std::vector<int> out(64, 7);
    EXPECT_EQ(cudaMemcpy(out.data(), dev, 64 * sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess, c.sticky);
    cuda_standin::clear_fault_injection();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a fresh context";
    ASSERT_EQ(cudaMemset(dev, 0xFF, 64 * sizeof(int)), cudaSuccess);
    cuda_standin::fail_kernel(1, c.sticky);
    ruvidez::launch(write_global_index, 2, 32)(dev);
    cuda_standin::clear_fault_injection();
    ASSERT_EQ(cudaMemcpy(out.data(), dev, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int v : out) ASSERT_EQ(v, -1) << "a faulted kernel runs no thread";
    cudaFree(dev);
    cudaFree(other);
  }
}

TEST(StandinFaultInjection, ADeviceWithoutCodeRefusesAttributesAndLaunches) {
  cudaFuncAttributes attr{};
  EXPECT_EQ(cudaFuncGetAttributes(&attr, write_global_index), cudaSuccess);
  EXPECT_EQ(attr.maxThreadsPerBlock, 1024);
  int major = -1;
  EXPECT_EQ(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, 0), cudaSuccess);
  EXPECT_EQ(major, 0) << "the stand-in is no compute capability";

  cuda_standin::lack_kernel_image(5, 0);
  int minor = -1;
  EXPECT_EQ(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, 0), cudaSuccess);
  EXPECT_EQ(cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, 0), cudaSuccess);
  EXPECT_EQ(major * 10 + minor, 50);
  EXPECT_EQ(cudaFuncGetAttributes(&attr, write_global_index), cudaErrorNoKernelImageForDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);
  int* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 32 * sizeof(int)), cudaSuccess) << "memory still works";
  ruvidez::launch(write_global_index, 1, 32)(dev);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "not sticky";
  cuda_standin::clear_fault_injection();
  EXPECT_EQ(cudaFuncGetAttributes(&attr, write_global_index), cudaSuccess);
  cudaFree(dev);
}

}  // namespace
