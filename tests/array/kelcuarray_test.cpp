// cuarray<T>: resize keeps the leading elements and never throws, device
// copies are made, replaced and released, and every failed step of
// _device_send_overwrite returns its code with nothing left allocated.
#include <gtest/gtest.h>

#include <vector>

#include "array/kelcuarray.hpp"
#include "support/test_support.hpp"
#include "util/device_buffer.hpp"
#include "util/host_alloc.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using ruvidez::cuarray;
using ruvidez_test::capture_stdout;

cuarray<float>* make_array(cuarray<float>* a, const std::vector<float>& values) {
  a->resize(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) a->data[i] = values[i];
  return a;
}

std::vector<float> contents(const cuarray<float>& a) { return std::vector<float>(a.data, a.data + a.length); }

TEST(CuarrayResize, KeepsLeadingElementsAndZeroesNewOnes) {
  // A buffer freed before the next is allocated may come back at the same address: `either`.
  enum class buffer { same, fresh, either };
  struct resize_case {
    const char* what;
    bool fresh;  // a freshly constructed array (no buffer) instead of `start`
    std::vector<float> start;
    int n;
    std::vector<float> expected;
    buffer storage;
  };
  const resize_case cases[] = {
      {"grow", false, {1, 2, 3}, 5, {1, 2, 3, 0, 0}, buffer::fresh},
      {"shrink", false, {1, 2, 3, 0, 0}, 2, {1, 2}, buffer::fresh},
      {"same length keeps the buffer", false, {1, 2, 3}, 3, {1, 2, 3}, buffer::same},
      {"empty to four", true, {}, 4, {0, 0, 0, 0}, buffer::fresh},
      {"to zero", false, {1, 2, 3}, 0, {}, buffer::either},
      {"negative acts as zero", false, {1, 2, 3}, -3, {}, buffer::either},
      {"fresh to zero changes nothing", true, {}, 0, {}, buffer::same},
  };
  for (const resize_case& c : cases) {
    cuarray<float> a;
    if (!c.fresh) make_array(&a, c.start);
    const float* before = a.data;
    EXPECT_EQ(a.resize(c.n), ruvidez::kelcu_success) << c.what;
    EXPECT_EQ(a.length, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(contents(a), c.expected) << c.what;
    if (c.storage != buffer::either) {
      EXPECT_EQ(a.data == before, c.storage == buffer::same) << c.what;
    }
    if (!c.fresh && c.n <= 0) {
      EXPECT_NE(a.data, nullptr) << c.what << ": a zero-length buffer, not none";
    }
  }
}

TEST(CuarrayResize, ZeroTwiceKeepsTheZeroLengthBuffer) {
  cuarray<float> a;
  make_array(&a, {4, 5});
  a.resize(0);
  const float* empty = a.data;
  a.resize(0);
  EXPECT_EQ(a.data, empty);
  EXPECT_EQ(a.length, 0);
}

// Two words, zero by default: the shape of a generator state.
struct two_words {
  unsigned int s0 = 0;
  unsigned int s1 = 0;
};

TEST(CuarrayResize, RecordElementsStartAtTheirDefault) {
  cuarray<two_words> a;
  a.resize(7);
  ASSERT_EQ(a.length, 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(a.data[i].s0, 0u);
    EXPECT_EQ(a.data[i].s1, 0u);
  }
}

TEST(CuarrayResize, FailedAllocationLeavesTheArrayAsItWas) {
  cuarray<float> a;
  make_array(&a, {1, 2, 3});
  const float* before = a.data;
  ruvidez::util::fail_host_allocation(1);
  EXPECT_EQ(a.resize(1000), ruvidez::kelcu_failure);
  ruvidez::util::fail_host_allocation(0);
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3}));
}

// The device record behind *record, read back: its length, and its elements when it has a buffer.
struct device_image {
  int length;
  bool has_buffer;
  std::vector<float> values;
};

device_image read_back(cuarray<float>* record) {
  cuarray<float> staged;
  EXPECT_EQ(ruvidez::copy_to_host(&staged, record, 1), ruvidez::kelcu_success);
  device_image image{staged.length, staged.data != nullptr, {}};
  if (staged.data != nullptr && staged.length > 0) {
    image.values.resize(static_cast<size_t>(staged.length));
    EXPECT_EQ(ruvidez::copy_to_host(image.values.data(), staged.data, staged.length), ruvidez::kelcu_success);
  }
  staged.data = nullptr;  // a device address: not for the host destructor
  staged.length = 0;
  return image;
}

TEST(CuarrayDevice, CopiesAreMadeAndReadBack) {
  RUVIDEZ_REQUIRE_DEVICE();
  cuarray<float> a;
  make_array(&a, {1.5f, -2, 3});
  cuarray<float>* record = nullptr;
  ASSERT_EQ(a._device_send_overwrite(&record), ruvidez::kelcu_success);
  ASSERT_NE(record, nullptr);
  const device_image image = read_back(record);
  EXPECT_EQ(image.length, 3);
  EXPECT_EQ(image.values, (std::vector<float>{1.5f, -2, 3}));
  cuarray<float>::_device_release(&record);
  EXPECT_EQ(record, nullptr);

  cuarray<float> bufferless;
  ASSERT_EQ(bufferless._device_send_overwrite(&record), ruvidez::kelcu_success);
  const device_image none = read_back(record);
  EXPECT_EQ(none.length, 0);
  EXPECT_FALSE(none.has_buffer);
  cuarray<float>::_device_release(&record);
}

TEST(CuarrayDevice, TestCuarrayPrintsTheExactReport) {
  RUVIDEZ_REQUIRE_DEVICE();
  EXPECT_EQ(capture_stdout(ruvidez::test_cuarray), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

#if defined(RUVIDEZ_BACKEND_HOST)

// Device blocks are counted by the runtime stand-in, and its hooks make a chosen allocation or copy fail.
class CuarrayDeviceBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    baseline = cuda_standin::live_device_blocks();
  }
  void TearDown() override {
    cuda_standin::clear_fault_injection();
    cudaGetLastError();
    EXPECT_EQ(cuda_standin::live_device_blocks(), baseline) << "device blocks left behind";
  }
  size_t baseline = 0;
};

TEST_F(CuarrayDeviceBlocks, EmptyArraysTakeTheirOwnPaths) {
  cuarray<float> fresh;
  cuarray<float>* record = nullptr;
  ASSERT_EQ(fresh._device_send_overwrite(&record), ruvidez::kelcu_success);
  EXPECT_EQ(cuda_standin::live_device_blocks(), baseline + 1) << "bufferless: a record and no buffer";
  cuarray<float>::_device_release(&record);

  cuarray<float> zero;
  make_array(&zero, {7});
  zero.resize(0);
  ASSERT_EQ(zero._device_send_overwrite(&record), ruvidez::kelcu_success);
  // The 0-byte buffer is the null pointer a 0-byte cudaMalloc may give: no block, and nothing relies on one.
  EXPECT_EQ(cuda_standin::live_device_blocks(), baseline + 1) << "zero-length buffer: a record and no block";
  const device_image image = read_back(record);
  EXPECT_EQ(image.length, 0);
  EXPECT_TRUE(image.values.empty());
  cuarray<float>::_device_release(&record);
  EXPECT_EQ(cuda_standin::live_device_blocks(), baseline);
}

TEST_F(CuarrayDeviceBlocks, ASecondSendReleasesTheFirstCopy) {
  cuarray<float> a;
  make_array(&a, {1, 2});
  cuarray<float>* record = nullptr;
  ASSERT_EQ(a._device_send_overwrite(&record), ruvidez::kelcu_success);
  make_array(&a, {5, 6, 7});
  ASSERT_EQ(a._device_send_overwrite(&record), ruvidez::kelcu_success);
  EXPECT_EQ(cuda_standin::live_device_blocks(), baseline + 2) << "the first record and buffer are gone";
  EXPECT_EQ(read_back(record).values, (std::vector<float>{5, 6, 7}));
  cuarray<float>::_device_release(&record);
}

TEST_F(CuarrayDeviceBlocks, EveryFailedStepReturnsItsCodeAndKeepsNothing) {
  struct failure_case {
    const char* what;
    bool bufferless;
    bool earlier_copy;  // the variable already holds a device copy, released first
    int failing_allocation;
    int failing_copy;
    int expected;
  };
  // With an earlier copy, the release reads its record back first: one more copy.
  const failure_case cases[] = {
      {"device record", false, false, 1, 0, -1},
      {"device record, after releasing an earlier copy", false, true, 1, 0, -1},
      {"device buffer", false, false, 2, 0, -2},
      {"record copy", false, false, 0, 1, -3},
      {"element copy", false, false, 0, 2, -3},
      {"element copy, after releasing an earlier copy", false, true, 0, 3, -3},
      {"record of a bufferless array", true, false, 1, 0, -4},
      {"record copy of a bufferless array", true, false, 0, 1, -4},
  };
  for (const failure_case& c : cases) {
    cuarray<float> a;
    if (!c.bufferless) make_array(&a, {1, 2, 3});
    cuarray<float>* record = nullptr;
    if (c.earlier_copy) {
      ASSERT_EQ(a._device_send_overwrite(&record), ruvidez::kelcu_success) << c.what;
    }
    cuda_standin::fail_device_allocation(c.failing_allocation);
    cuda_standin::fail_device_copy(c.failing_copy);
    EXPECT_EQ(a._device_send_overwrite(&record), c.expected) << c.what;
    cuda_standin::clear_fault_injection();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": the code is the report";
    EXPECT_EQ(record, nullptr) << c.what;
    EXPECT_EQ(cuda_standin::live_device_blocks(), baseline) << c.what;
    if (!c.bufferless) {
      EXPECT_EQ(contents(a), (std::vector<float>{1, 2, 3})) << c.what;
    }
  }
}

TEST_F(CuarrayDeviceBlocks, TheSumCheckSurvivesAFailedSend) {
  cuarray<float> a;
  make_array(&a, {1, 2, 3});
  float sum = -1.0f;
  cuda_standin::fail_device_allocation(2);  // the result slot succeeds, the device record fails
  const std::string out = capture_stdout([&] { sum = ruvidez::test_cuarray_sum(&a); });
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(out.rfind("error: res=-1\n", 0), 0u) << out;
  EXPECT_NE(out.find("test_cuarray_sum Error: "), std::string::npos) << out;
}

// The sum comes back by one more copy (after the record and the elements);
// when it fails, the check says so and returns 0, not the slot's old bytes.
TEST_F(CuarrayDeviceBlocks, TheSumCheckReportsAFailedCopyBack) {
  cuarray<float> a;
  make_array(&a, {1, 2, 3});
  float sum = -1.0f;
  cuda_standin::fail_device_copy(3);
  const std::string out = capture_stdout([&] { sum = ruvidez::test_cuarray_sum(&a); });
  EXPECT_EQ(sum, 0.0f);
  EXPECT_EQ(out.rfind("error: res=1\ntest_cuarray_sum Error: ", 0), 0u) << out;
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

#endif  // RUVIDEZ_BACKEND_HOST

}  // namespace
