// curarray<T>: host resizing, the device round trip (send, push, kernel,
// pull), the device tables after shrinking and after device-side length
// changes, release of every device block, the caller's current GPU, failed
// allocations on either side, and the self-check's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array/kelcurarray.hpp"
#include "support/test_support.hpp"
#include "util/kelcu_hostalloc.hpp"
#include "util/kelcu_launch.hpp"
#if !defined(RUVIDEZ_BACKEND_CUDA)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using ruvidez::curarray;

// An array of n sub-arrays with lengths[j] elements each, element k of
// sub-array j holding 100 j + k.
void fill(curarray<int>& q, const std::vector<int>& lengths) {
  ASSERT_EQ(ruvidez::curarray_resize(&q, static_cast<int>(lengths.size())), ruvidez::kelcu_success);
  for (int j = 0; j < q.N; ++j) {
    ASSERT_EQ(ruvidez::curarray_resize_subarray(&q, j, lengths[static_cast<size_t>(j)]), ruvidez::kelcu_success);
    for (int k = 0; k < q.Narr[j]; ++k) q.hostarrays[j][k] = 100 * j + k;
  }
}

// The device record and its two tables, read back to the host.
struct device_view {
  int N = 0;
  std::vector<int> lengths;
  std::vector<int*> addresses;
};

device_view read_device(const curarray<int>& q) {
  device_view v;
  curarray<int> rec;
  cudaMemcpy(&rec, q.devptr, sizeof(rec), cudaMemcpyDeviceToHost);
  v.N = rec.N;
  v.lengths.resize(static_cast<size_t>(rec.N));
  v.addresses.resize(static_cast<size_t>(rec.N));
  cudaMemcpy(v.lengths.data(), rec.Narr, sizeof(int) * v.lengths.size(), cudaMemcpyDeviceToHost);
  cudaMemcpy(v.addresses.data(), rec.devarrays, sizeof(int*) * v.addresses.size(), cudaMemcpyDeviceToHost);
  rec.forget();  // its fields name device memory
  return v;
}

int current_device() {
  int d = -7;
  cudaGetDevice(&d);
  return d;
}

TEST(CurarrayHost, ResizeSubarrayKeepsLeadingElementsAndZeroFills) {
  curarray<int> q;
  fill(q, {5, 0, 2});
  ASSERT_EQ(q.N, 3);
  EXPECT_EQ(q.hostarrays[1], nullptr) << "an empty sub-array has no buffer";
  ruvidez::curarray_resize_subarray(&q, 0, 3);
  ASSERT_EQ(q.Narr[0], 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q.hostarrays[0][k], k);
  ruvidez::curarray_resize_subarray(&q, 0, 5);
  ASSERT_EQ(q.Narr[0], 5);
  const int expected[5] = {0, 1, 2, 0, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(q.hostarrays[0][k], expected[k]) << k;
  ruvidez::curarray_resize_subarray(&q, 0, 0);
  EXPECT_EQ(q.Narr[0], 0);
  EXPECT_EQ(q.hostarrays[0], nullptr);
  ruvidez::curarray_resize_subarray(&q, 2, -4);
  EXPECT_EQ(q.Narr[2], 0);
  EXPECT_EQ(q.hostarrays[2], nullptr);

  // Out-of-range indices and a failed allocation change nothing.
  fill(q, {4});
  int* before = q.hostarrays[0];
  EXPECT_EQ(ruvidez::curarray_resize_subarray(&q, 1, 9), ruvidez::kelcu_failure);
  EXPECT_EQ(ruvidez::curarray_resize_subarray(&q, -1, 9), ruvidez::kelcu_failure);
  ruvidez::util::fail_host_allocation(1);
  EXPECT_EQ(ruvidez::curarray_resize_subarray(&q, 0, 8), ruvidez::kelcu_failure);
  EXPECT_EQ(q.Narr[0], 4);
  EXPECT_EQ(q.hostarrays[0], before);
  EXPECT_EQ(q.hostarrays[0][3], 3);
  EXPECT_EQ(q.device, -1) << "host-only work never names a GPU";
}

TEST(CurarrayHost, ResizeOfAnArrayWithSubarraysStartsAfresh) {
  curarray<int> q;
  fill(q, {3, 3});
  ASSERT_EQ(ruvidez::curarray_resize(&q, 4), ruvidez::kelcu_success);
  EXPECT_EQ(q.N, 4);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(q.Narr[j], 0);
    EXPECT_EQ(q.hostarrays[j], nullptr);
    EXPECT_EQ(q.devarrays[j], nullptr);
  }
  ruvidez::util::fail_host_allocation(2);
  EXPECT_EQ(ruvidez::curarray_resize(&q, 6), ruvidez::kelcu_failure);
  EXPECT_EQ(q.N, 0);
  EXPECT_EQ(q.Narr, nullptr);
  EXPECT_EQ(ruvidez::curarray_resize(&q, 0), ruvidez::kelcu_success);
  EXPECT_EQ(q.N, 0);
}

class CurarrayDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ruvidez::gpu_device_present()) GTEST_SKIP() << "no GPU device present";
    blocks_before = live_blocks();
    device_before = current_device();
  }
  void TearDown() override {
    if (!ruvidez::gpu_device_present()) return;
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "no runtime error may be left pending";
    EXPECT_EQ(current_device(), device_before) << "the caller's current GPU is restored";
  }
  static long live_blocks() {
#if defined(RUVIDEZ_BACKEND_CUDA)
    return 0;
#else
    return static_cast<long>(cuda_standin::live_device_blocks());
#endif
  }
  long blocks_before = 0;
  int device_before = 0;
};

TEST_F(CurarrayDevice, RoundTripThroughAKernel) {
  {
    curarray<int> q;
    fill(q, {5, 5, 5, 5, 5, 5, 5});
    ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
    EXPECT_EQ(q.device, device_before);
    ASSERT_NE(q.devptr, nullptr);
    for (int j = 0; j < q.N; ++j) ruvidez::curarray_resize_subarray(&q, j, j % 5);
    EXPECT_EQ(ruvidez::curarray_push(&q), ruvidez::kelcu_success);
    EXPECT_EQ(current_device(), device_before);
    ruvidez::launch(ruvidez::test_kelcurarray1_kf1, 3, 1)(q.devptr);
    cudaDeviceSynchronize();
    for (int j = 0; j < q.N; ++j) {
      for (int k = 0; k < q.Narr[j]; ++k) q.hostarrays[j][k] = -1;  // must be overwritten by the pull
    }
    EXPECT_EQ(ruvidez::curarray_pull(&q), ruvidez::kelcu_success);
    EXPECT_EQ(current_device(), device_before);
    for (int j = 0; j < q.N; ++j) {
      ASSERT_EQ(q.Narr[j], j % 5) << j;
      for (int k = 0; k < q.Narr[j]; ++k) EXPECT_EQ(q.hostarrays[j][k], k) << j << "," << k;
    }
    // The invariant between operations: device tables equal the host's.
    const device_view v = read_device(q);
    EXPECT_EQ(v.N, q.N);
    for (int j = 0; j < q.N; ++j) {
      EXPECT_EQ(v.lengths[static_cast<size_t>(j)], q.Narr[j]);
      EXPECT_EQ(v.addresses[static_cast<size_t>(j)], q.devarrays[j]);
    }
  }
  EXPECT_EQ(live_blocks(), blocks_before) << "the destructor releases the device copy";
}

TEST_F(CurarrayDevice, PushAfterShrinkingToZeroReleasesTheDeviceBuffer) {
  curarray<int> q;
  fill(q, {4, 4, 4});
  ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
  const long with_three = live_blocks();
  ruvidez::curarray_resize_subarray(&q, 1, 0);
  ruvidez::curarray_push(&q);
  const device_view v = read_device(q);
  EXPECT_EQ(v.lengths[1], 0);
  EXPECT_EQ(v.addresses[1], nullptr);
  EXPECT_EQ(q.devarrays[1], nullptr);
  EXPECT_EQ(v.lengths[2], 4);
#if !defined(RUVIDEZ_BACKEND_CUDA)
  EXPECT_EQ(live_blocks(), with_three - 1);
#endif
  (void)with_three;
  // Contents edited on the host reach the device with the push.
  q.hostarrays[2][3] = 77;
  ruvidez::curarray_push(&q);
  int got = 0;
  cudaMemcpy(&got, q.devarrays[2] + 3, sizeof(int), cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, 77);
  EXPECT_EQ(ruvidez::curarray_device_delete(&q), ruvidez::kelcu_success);
  EXPECT_EQ(q.device, -1);
  EXPECT_EQ(q.devptr, nullptr);
  EXPECT_EQ(live_blocks(), blocks_before);
  // Host contents survive the device copy.
  EXPECT_EQ(q.Narr[2], 4);
  EXPECT_EQ(q.hostarrays[2][3], 77);
}

TEST_F(CurarrayDevice, PullAdoptsADeviceSideLengthChange) {
  curarray<int> q;
  fill(q, {5, 2});
  ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
  // Shorten sub-array 0 to 3 in the device length table and change its contents there.
  curarray<int> rec;
  cudaMemcpy(&rec, q.devptr, sizeof(rec), cudaMemcpyDeviceToHost);
  const int three = 3;
  cudaMemcpy(rec.Narr, &three, sizeof(int), cudaMemcpyHostToDevice);
  const int values[3] = {9, 8, 7};
  cudaMemcpy(q.devarrays[0], values, sizeof(values), cudaMemcpyHostToDevice);
  rec.forget();
  EXPECT_EQ(ruvidez::curarray_pull(&q), ruvidez::kelcu_success);
  ASSERT_EQ(q.Narr[0], 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q.hostarrays[0][k], values[k]);
  EXPECT_EQ(q.hostarrays[1][1], 101);
}

TEST_F(CurarrayDevice, DeleteWithoutDeviceCopyAndPushPullWithoutOne) {
  curarray<int> q;
  fill(q, {2});
  EXPECT_EQ(ruvidez::curarray_device_delete(&q), ruvidez::kelcu_meh);
  EXPECT_EQ(q.device, -1);
  EXPECT_EQ(q.Narr[0], 2);
  EXPECT_EQ(ruvidez::curarray_push(&q), ruvidez::kelcu_failure);
  EXPECT_EQ(ruvidez::curarray_pull(&q), ruvidez::kelcu_failure);
  EXPECT_EQ(ruvidez::curarray_push<int>(nullptr), ruvidez::kelcu_failure);
  EXPECT_EQ(ruvidez::curarray_pull<int>(nullptr), ruvidez::kelcu_failure);
  // A second send replaces the first device copy.
  ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
  const long once = live_blocks();
  ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
  EXPECT_EQ(live_blocks(), once);
  // An array of no sub-arrays has a device copy too.
  curarray<int> empty;
  ASSERT_EQ(ruvidez::curarray_device_send(&empty), ruvidez::kelcu_success);
  EXPECT_EQ(ruvidez::curarray_push(&empty), ruvidez::kelcu_success);
  EXPECT_EQ(ruvidez::curarray_pull(&empty), ruvidez::kelcu_success);
}

TEST_F(CurarrayDevice, SelfCheckReport) {
  int status = -1;
  const std::string out = ruvidez_test::capture_stdout([&] { status = ruvidez::test_kelcurarray1(); });
  EXPECT_EQ(out,
            "test_kelcurarray1:\n"
            "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
            "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(live_blocks(), blocks_before);
}

#if !defined(RUVIDEZ_BACKEND_CUDA)
// Sending {3, 0, 2} allocates: the length table, two buffers, the address
// table, the record. Whichever fails, nothing is left behind and the array
// has no device copy.
TEST_F(CurarrayDevice, FailedSendLeavesNoDeviceCopy) {
  for (int k = 1; k <= 5; ++k) {
    curarray<int> q;
    fill(q, {3, 0, 2});
    cuda_standin::fail_device_allocation(k);
    EXPECT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_failure) << "allocation " << k;
    cuda_standin::clear_fault_injection();
    cudaGetLastError();
    EXPECT_EQ(q.devptr, nullptr) << k;
    EXPECT_EQ(q.device, -1) << k;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(q.devarrays[j], nullptr) << k;
    EXPECT_EQ(live_blocks(), blocks_before) << "allocation " << k;
  }
  curarray<int> q;
  fill(q, {3, 0, 2});
  cuda_standin::fail_device_allocation(6);
  EXPECT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success) << "five allocations in all";
  cuda_standin::clear_fault_injection();
}

// A device buffer that cannot be had during a push leaves that sub-array
// empty on the device, never a length without a buffer: the kernel runs safely
// and the error is reported under the push's label.
TEST_F(CurarrayDevice, FailedPushAllocationLeavesTheSubarrayEmptyOnTheDevice) {
  curarray<int> q;
  fill(q, {1, 1});
  ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
  ruvidez::curarray_resize_subarray(&q, 0, 4);
  ruvidez::curarray_resize_subarray(&q, 1, 4);
  cuda_standin::fail_device_allocation(2);  // the buffer of sub-array 1
  int status = 0;
  const std::string out = ruvidez_test::capture_stdout([&] { status = ruvidez::curarray_push(&q); });
  cuda_standin::clear_fault_injection();
  EXPECT_EQ(status, ruvidez::kelcu_failure);
  EXPECT_EQ(out.rfind("curarray_push cuda error: :", 0), 0u) << out;
  const device_view v = read_device(q);
  EXPECT_EQ(v.lengths[0], 4);
  EXPECT_EQ(v.lengths[1], 0);
  EXPECT_EQ(v.addresses[1], nullptr);
  ruvidez::launch(ruvidez::test_kelcurarray1_kf1, 2, 1)(q.devptr);
  cudaDeviceSynchronize();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // The next push, with memory again, brings the device up to the host.
  EXPECT_EQ(ruvidez::curarray_push(&q), ruvidez::kelcu_success);
  EXPECT_EQ(read_device(q).lengths[1], 4);
}

// A host buffer that cannot be had during a pull leaves that sub-array empty
// on the host (length 0, no buffer) instead of a length without a buffer.
TEST_F(CurarrayDevice, FailedPullAllocationLeavesTheSubarrayEmptyOnTheHost) {
  curarray<int> q;
  fill(q, {2, 2});
  ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
  ruvidez::curarray_resize_subarray(&q, 0, 6);
  ruvidez::curarray_resize_subarray(&q, 1, 6);
  ASSERT_EQ(ruvidez::curarray_push(&q), ruvidez::kelcu_success);
  ruvidez::curarray_resize_subarray(&q, 0, 1);  // host lengths now differ from the device's
  ruvidez::curarray_resize_subarray(&q, 1, 1);
  ruvidez::util::fail_host_allocation(3);  // after the two temporary tables: sub-array 0
  EXPECT_EQ(ruvidez::curarray_pull(&q), ruvidez::kelcu_failure);
  ruvidez::util::fail_host_allocation(0);
  EXPECT_EQ(q.Narr[0], 0);
  EXPECT_EQ(q.hostarrays[0], nullptr);
  ASSERT_EQ(q.Narr[1], 6);
  EXPECT_EQ(q.hostarrays[1][5], 0);
  EXPECT_EQ(q.hostarrays[1][0], 100);
}
#endif

}  // namespace
