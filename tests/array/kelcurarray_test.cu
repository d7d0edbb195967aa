// curarray<T>: host resizing, the device round trip (send, push, kernel,
// pull), the device tables after shrinking and after device-side length
// changes, release of every device block, the caller's current GPU, failed
// allocations on either side, and the self-check's report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array/kelcurarray.hpp"
#include "support/test_support.hpp"
#include "util/device_buffer.hpp"
#include "util/host_alloc.hpp"
#include "util/launch.hpp"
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

// The device record, its two tables and the contents of every sub-array, read back to the host.
struct device_view {
  int N = 0;
  std::vector<int> lengths;
  std::vector<int*> addresses;
  std::vector<std::vector<int>> contents;
};

device_view read_device(const curarray<int>& q) {
  device_view v;
  curarray<int> rec;
  EXPECT_EQ(ruvidez::copy_to_host(&rec, q.devptr, 1), ruvidez::kelcu_success);
  v.N = rec.N;
  v.lengths.resize(static_cast<size_t>(rec.N));
  v.addresses.resize(static_cast<size_t>(rec.N));
  EXPECT_EQ(ruvidez::copy_to_host(v.lengths.data(), rec.Narr, rec.N), ruvidez::kelcu_success);
  EXPECT_EQ(ruvidez::copy_to_host(v.addresses.data(), rec.devarrays, rec.N), ruvidez::kelcu_success);
  rec.forget();  // its fields name device memory
  for (int j = 0; j < v.N; ++j) {
    std::vector<int> c(static_cast<size_t>(v.lengths[j]));
    EXPECT_EQ(ruvidez::copy_to_host(c.data(), v.addresses[j], v.lengths[j]), ruvidez::kelcu_success);
    v.contents.push_back(c);
  }
  return v;
}

// Changes entry j of the device length table, as a kernel may.
void set_device_length(const curarray<int>& q, int j, int length) {
  curarray<int> rec;
  ASSERT_EQ(ruvidez::copy_to_host(&rec, q.devptr, 1), ruvidez::kelcu_success);
  EXPECT_EQ(ruvidez::copy_to_device(rec.Narr + j, &length, 1), ruvidez::kelcu_success);
  rec.forget();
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
    EXPECT_EQ(ruvidez::launch_checked(ruvidez::test_kelcurarray1_kf1, 3, 1)(q.devptr), cudaSuccess);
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
  EXPECT_EQ(read_device(q).contents[2][3], 77);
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
  set_device_length(q, 0, 3);
  const int values[3] = {9, 8, 7};
  ASSERT_EQ(ruvidez::copy_to_device(q.devarrays[0], values, 3), ruvidez::kelcu_success);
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
  EXPECT_EQ(ruvidez::launch_checked(ruvidez::test_kelcurarray1_kf1, 2, 1)(q.devptr), cudaSuccess);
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

// The self-check goes on without a device copy: the send's failure is its
// first trap line, and the rest of the run touches no device memory.
TEST_F(CurarrayDevice, SelfCheckReportsAFailedSendAndGoesOn) {
  int status = -1;
  const std::string out = ruvidez_test::capture_stdout([&] {
    ruvidez_test::fail_device_allocation(1);
    status = ruvidez::test_kelcurarray1();
    ruvidez_test::clear_fault_injection();
  });
  EXPECT_EQ(out.rfind("test_kelcurarray1:\ndebug error trap 1: ", 0), 0u) << out;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(live_blocks(), blocks_before);
}

// Sub-array j of the host copy.
std::vector<int> host_contents(const curarray<int>& q, int j) {
  return std::vector<int>(q.hostarrays[j], q.hostarrays[j] + q.Narr[j]);
}

// The host copy, as read_device shows the device copy: its lengths, device addresses and contents.
device_view host_view(const curarray<int>& q) {
  device_view v;
  v.N = q.N;
  for (int j = 0; j < q.N; ++j) {
    v.lengths.push_back(q.Narr[j]);
    v.addresses.push_back(q.devarrays[j]);
    v.contents.push_back(host_contents(q, j));
  }
  return v;
}

bool operator==(const device_view& a, const device_view& b) {
  return a.N == b.N && a.lengths == b.lengths && a.addresses == b.addresses && a.contents == b.contents;
}

// Every copy a push makes can fail: the reads of the record and of the two
// device tables, the contents of each non-empty sub-array, and the writes of
// the two tables and the record. Whichever fails, the push says so under its
// label, leaves nothing pending, and the device never shows old contents as
// current: a failed read changes nothing; a sub-array whose contents could not
// be sent is left empty on the device; when the tables or the record cannot be
// written, the device copy is released. The next push (a send when released)
// brings the device up to the host, and no device block is left behind.
TEST_F(CurarrayDevice, FailedPushCopiesLeaveNoStaleContentsAndNoLeak) {
  enum class after { unchanged, one_empty, released, pushed };
  const struct {
    int copy;
    after outcome;
    int empty = -1;  // the sub-array left empty on the device
  } cases[] = {
      {1, after::unchanged},    {2, after::unchanged},    {3, after::unchanged}, {4, after::one_empty, 0},
      {5, after::one_empty, 1}, {6, after::one_empty, 2}, {7, after::released},  {8, after::released},
      {9, after::released},     {10, after::pushed},  // nine copies in all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("copy " + std::to_string(c.copy));
    {
      curarray<int> q;
      fill(q, {3, 2, 0, 4});
      ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
      const device_view before = read_device(q);
      // New contents in place, a grown buffer, a new one and a released one.
      for (int k = 0; k < 3; ++k) q.hostarrays[0][k] = -k;
      ruvidez::curarray_resize_subarray(&q, 1, 5);
      ruvidez::curarray_resize_subarray(&q, 2, 3);
      ruvidez::curarray_resize_subarray(&q, 3, 0);
      int status = 0;
      const std::string out = ruvidez_test::capture_stdout([&] {
        ruvidez_test::fail_device_copy(c.copy);
        status = ruvidez::curarray_push(&q);
        ruvidez_test::clear_fault_injection();
      });
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      if (c.outcome == after::pushed) {
        EXPECT_EQ(status, ruvidez::kelcu_success);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(read_device(q) == host_view(q));
        continue;
      }
      EXPECT_EQ(status, ruvidez::kelcu_failure);
      EXPECT_EQ(out.rfind("curarray_push cuda error: :", 0), 0u) << out;
      if (c.outcome == after::unchanged) {
        EXPECT_TRUE(read_device(q) == before);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(q.devarrays[j], before.addresses[static_cast<size_t>(j)]) << j;
      } else if (c.outcome == after::one_empty) {
        const device_view v = read_device(q);
        for (int j = 0; j < 4; ++j) {
          const size_t u = static_cast<size_t>(j);
          EXPECT_EQ(v.addresses[u], q.devarrays[j]) << j;
          if (j == c.empty) {
            EXPECT_EQ(v.lengths[u], 0);
            EXPECT_EQ(v.addresses[u], nullptr);
          } else {
            EXPECT_EQ(v.contents[u], host_contents(q, j)) << j;
          }
        }
      } else {
        EXPECT_EQ(q.devptr, nullptr);
        EXPECT_EQ(q.device, -1);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(q.devarrays[j], nullptr) << j;
        EXPECT_EQ(live_blocks(), blocks_before) << "a released copy holds no device block";
      }
      // The host copy is never touched by a push, and the next one (or a send) succeeds.
      EXPECT_EQ(host_contents(q, 0), (std::vector<int>{0, -1, -2}));
      EXPECT_EQ(host_contents(q, 1), (std::vector<int>{100, 101, 0, 0, 0}));
      const std::string again = ruvidez_test::capture_stdout(
          [&] { status = q.devptr != nullptr ? ruvidez::curarray_push(&q) : ruvidez::curarray_device_send(&q); });
      EXPECT_EQ(status, ruvidez::kelcu_success);
      EXPECT_EQ(again, "");
      EXPECT_TRUE(read_device(q) == host_view(q));
    }
    EXPECT_EQ(live_blocks(), blocks_before);
  }
}

// Every copy a pull makes can fail: the record, the two tables, and the
// contents of each sub-array. A failed read of the record or of the tables
// leaves the host copy exactly as it was; a sub-array whose contents could not
// be read is left empty on the host, never holding what the device does not.
// The pull says so under its label and leaves nothing pending; no device
// buffer is lost; the next pull brings the host up to the device.
TEST_F(CurarrayDevice, FailedPullCopiesLeaveTheHostAsItWasOrEmpty) {
  const struct {
    int copy;
    const char* label;  // the line the failure is reported under
    int empty;          // the sub-array left empty on the host; -1: the host copy is untouched
  } cases[] = {
      {1, "dbg2 :", -1}, {2, "dbg3 :", -1}, {3, "dbg3 :", -1}, {4, "0 dbg 3 :", 0}, {5, "1 dbg 1 :", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("copy " + std::to_string(c.copy));
    {
      curarray<int> q;
      fill(q, {3, 2});
      ASSERT_EQ(ruvidez::curarray_device_send(&q), ruvidez::kelcu_success);
      // The device changes: sub-array 1 shrinks to 1, and the kernel writes k into element k.
      set_device_length(q, 1, 1);
      ASSERT_EQ(ruvidez::launch_checked(ruvidez::test_kelcurarray1_kf1, 2, 1)(q.devptr), cudaSuccess);
      const std::vector<std::vector<int>> device_contents = {{0, 1, 2}, {0}};
      for (int j = 0; j < 2; ++j) {
        for (int k = 0; k < q.Narr[j]; ++k) q.hostarrays[j][k] = -1;
      }
      const device_view before = host_view(q);
      int status = 0;
      const std::string out = ruvidez_test::capture_stdout([&] {
        ruvidez_test::fail_device_copy(c.copy);
        status = ruvidez::curarray_pull(&q);
        ruvidez_test::clear_fault_injection();
      });
      EXPECT_EQ(status, ruvidez::kelcu_failure);
      EXPECT_NE(out.find(c.label), std::string::npos) << out;
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      if (c.empty < 0) {
        EXPECT_TRUE(host_view(q) == before);
      } else {
        for (int j = 0; j < 2; ++j) {
          if (j == c.empty) {
            EXPECT_EQ(q.Narr[j], 0);
            EXPECT_EQ(q.hostarrays[j], nullptr);
          } else {
            EXPECT_EQ(host_contents(q, j), device_contents[static_cast<size_t>(j)]) << j;
          }
        }
      }
      const std::string again = ruvidez_test::capture_stdout([&] { status = ruvidez::curarray_pull(&q); });
      EXPECT_EQ(status, ruvidez::kelcu_success);
      EXPECT_EQ(again, "");
      for (int j = 0; j < 2; ++j) EXPECT_EQ(host_contents(q, j), device_contents[static_cast<size_t>(j)]) << j;
    }
    EXPECT_EQ(live_blocks(), blocks_before);
  }
}
#endif

}  // namespace
