// The arrays with each of their allocations failing in turn: cuarray's
// resize (the triangle bag's buffer is one) and device copy, curarray's
// send, push, pull and delete, the device-buffer reductions, and the two
// arrays' self-checks. At every
// fault the operation either gives the clean run's result or fails as
// documented: its status or step code, its line, and both copies in a
// state the documentation allows (never a length without a buffer, never
// contents that are not the other side's).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "allocation_failures/fault_loop.hpp"
#include "array/kelcuarray.hpp"
#include "array/kelcuarray_dops.hpp"
#include "array/kelcurarray.hpp"
#include "support/test_support.hpp"
#include "util/device_buffer.hpp"

namespace {

using alloc_faults::armed_run;
using alloc_faults::at_fault;
using alloc_faults::bits_of;
using alloc_faults::fault_loop;
using alloc_faults::run_armed;
using ruvidez::cuarray;
using ruvidez::curarray;
using ruvidez::kelcu_failure;
using ruvidez::kelcu_success;
using ruvidez_test::capture_stdout;

// Returns void because ASSERT_EQ needs that. A resize that fails ends only this helper, and the
// caller goes on.
void fill_array(cuarray<float>* a, int n) {
  ASSERT_EQ(a->resize(n), kelcu_success);
  // Each value is a multiple of one half and so exact in a float: element 0 is -3.0, element 6 is
  // 0.0, element 999 is 496.5. Comparing bits is therefore the same as comparing values.
  for (int i = 0; i < n; ++i) a->data[i] = 0.5f * static_cast<float>(i) - 3.0f;
}

// Covers the first length elements only, so whatever room a buffer has beyond them plays no part
// in a comparison.
std::string array_bits(const cuarray<float>& a) { return bits_of(a.data, a.length); }

// A resize must be all or nothing: on success the array equals a reference resized with no fault
// armed, and on failure its length, its buffer's address and its contents are those from before
// the call. Either way the same object must then take an unarmed resize.
TEST(ArraysUnderAllocationFailure, CuarrayResizeChangesOrKeepsTheArray) {
  struct resize_case {
    const char* what;
    int from;
    int to;
  };
  const resize_case cases[] = {
      {"cuarray resize, growing", 5, 1000},
      {"cuarray resize, shrinking", 1000, 5},
      {"cuarray resize, to 0", 40, 0},
      {"cuarray resize, from 0", 0, 64},
  };
  for (const resize_case& c : cases) {
    // Growing from 5 to 1000 compares 995 elements that fill_array did not write, so the check
    // also relies on resize giving new elements the same bits in each run.
    cuarray<float> reference;
    fill_array(&reference, c.from);
    ASSERT_EQ(reference.resize(c.to), kelcu_success);
    fault_loop(c.what, [&](long k) {
      cuarray<float> a;
      fill_array(&a, c.from);
      const std::string before = array_bits(a);
      // Kept for its address alone: it tells an array left in place from one moved to a new buffer
      // with equal contents.
      const float* storage = a.data;
      int status = 0;
      // Only the resize runs armed. Filling the array and taking its bits happen before it, so
      // their allocations do not shift the number k.
      const armed_run r = run_armed(k, [&] { status = a.resize(c.to); });
      if (status == kelcu_success) {
        EXPECT_EQ(a.length, c.to) << at_fault(c.what, k);
        EXPECT_EQ(array_bits(a), array_bits(reference)) << at_fault(c.what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(c.what, k) << ": failed without a fault";
        EXPECT_EQ(status, kelcu_failure) << at_fault(c.what, k);
        EXPECT_TRUE(a.length == c.from && a.data == storage && array_bits(a) == before)
            << at_fault(c.what, k) << ": the array changed";
      }
      // After a failure this is the retry on the same object. After a success it resizes to the
      // length the array already has, which must change nothing.
      EXPECT_EQ(a.resize(c.to), kelcu_success) << at_fault(c.what, k);
      EXPECT_EQ(array_bits(a), array_bits(reference)) << at_fault(c.what, k) << ": the retry";
      // The record tells the loop through fired whether allocation k was reached at all in this
      // run.
      return r;
    });
  }
}

// The elements of a device copy made by _device_send_overwrite.
std::string device_copy_bits(cuarray<float>* d) {
  // Receives the device's record as it stands, so its data member is then a device address: it may
  // be handed to copy_to_host but not read through.
  cuarray<float> rec;
  EXPECT_EQ(ruvidez::copy_to_host(&rec, d, 1), kelcu_success);
  std::vector<float> values(static_cast<size_t>(rec.length > 0 ? rec.length : 0));
  if (rec.length > 0) {
    // EXPECT and not ASSERT: a function that returns a value cannot use ASSERT, and the line that
    // clears rec.data must be reached even when this copy fails.
    EXPECT_EQ(ruvidez::copy_to_host(values.data(), rec.data, rec.length), kelcu_success);
  }
  rec.data = nullptr;  // device memory: not this record's to free
  // The length goes in front so that the string shows it even when there are no elements: an empty
  // copy begins with "0:", one of a hundred elements with "100:".
  return std::to_string(rec.length) + ":" + bits_of(values.data(), static_cast<long>(values.size()));
}

TEST(ArraysUnderAllocationFailure, CuarrayDeviceCopyIsMadeOrNullWithItsStep) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  struct copy_case {
    const char* what;
    int length;  // < 0: a fresh array without a buffer
    bool replaces;
    std::vector<int> failures;  // the step codes it may give
  };
  const copy_case cases[] = {
      {"_device_send_overwrite, a new copy", 100, false, {-1, -2}},
      {"_device_send_overwrite, over a copy", 100, true, {-1, -2}},
      {"_device_send_overwrite, an empty array", 0, false, {-1, -2}},  // a zero-length buffer of its own
      {"_device_send_overwrite, an array without a buffer", -1, false, {-4}},
  };
  for (const copy_case& c : cases) {
    // Builds the host array of a case. Length 100 is filled to 101 elements and cut to 100; length
    // 0 is filled to 1 and cut to 0, which sets it apart from -1, where the array stays as
    // constructed and has had no buffer at all.
    const auto make = [&](cuarray<float>* a) {
      if (c.length < 0) return;
      fill_array(a, c.length + 1);
      ASSERT_EQ(a->resize(c.length), kelcu_success);
    };
    cuarray<float> host;
    make(&host);
    cuarray<float>* d = nullptr;
    // The clean copy is asserted for each case, so sending an array without a buffer counts as a
    // success too; its step code -4 is accepted only when a fault was injected.
    ASSERT_EQ(host._device_send_overwrite(&d), kelcu_success);
    const std::string reference = device_copy_bits(d);
    cuarray<float>::_device_release(&d);
    fault_loop(c.what, [&](long k) {
      cuarray<float> a;
      make(&a);
      cuarray<float>* copy = nullptr;
      // The copy to be replaced is made before arming, so the numbers count the second send alone.
      // In the other cases copy is still null when the armed send starts.
      if (c.replaces) {
        EXPECT_EQ(a._device_send_overwrite(&copy), kelcu_success);
      }
      int res = 0;
      const armed_run r = run_armed(k, [&] { res = a._device_send_overwrite(&copy); });
      if (res == kelcu_success) {
        EXPECT_EQ(device_copy_bits(copy), reference) << at_fault(c.what, k);
      } else {
        EXPECT_TRUE(r.fired) << at_fault(c.what, k) << ": failed without a fault";
        EXPECT_NE(std::find(c.failures.begin(), c.failures.end(), res), c.failures.end())
            << at_fault(c.what, k) << ": step " << res;
        // This holds for the replacing case as well: copy pointed to a good device copy before the
        // run, and after a failed send it must be null, not the old address.
        EXPECT_EQ(copy, nullptr) << at_fault(c.what, k) << ": a failed copy was handed out";
      }
      // cudaGetLastError also resets the error it returns, so one left behind here would otherwise
      // surface in some later, unrelated call.
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(c.what, k) << ": an error left pending";
      // Takes copy as the armed run left it: null after a failure, so a new copy is made, or the
      // finished copy after a success, which is then sent over.
      EXPECT_EQ(a._device_send_overwrite(&copy), kelcu_success) << at_fault(c.what, k);
      EXPECT_EQ(device_copy_bits(copy), reference) << at_fault(c.what, k) << ": the retry";
      cuarray<float>::_device_release(&copy);
      return r;
    });
  }
}

// A ragged array whose sub-array j holds lengths[j] elements 100 j + k + base.
void fill_ragged(curarray<int>* q, const std::vector<int>& lengths, int base) {
  // The table is resized only when the count differs. A second call with as many lengths, as in
  // the push test, goes straight to the sub-arrays while the device copy exists.
  if (q->N != static_cast<int>(lengths.size())) {
    ASSERT_EQ(ruvidez::curarray_resize(q, static_cast<int>(lengths.size())), kelcu_success);
  }
  for (int j = 0; j < q->N; ++j) {
    ASSERT_EQ(ruvidez::curarray_resize_subarray(q, j, lengths[static_cast<size_t>(j)]), kelcu_success);
    // With base 1000, element 3 of sub-array 4 is 1403. The lengths used here stay far below 100,
    // so no two elements of one filling are equal and a swapped or shifted sub-array shows.
    for (int k = 0; k < q->Narr[j]; ++k) q->hostarrays[j][k] = 100 * j + k + base;
  }
}

// One side of a ragged array: per sub-array its length and contents.
using ragged_view = std::vector<std::vector<int>>;

ragged_view host_side(const curarray<int>& q) {
  ragged_view v(static_cast<size_t>(q.N));
  for (int j = 0; j < q.N; ++j) {
    // A null buffer leaves its row empty, the same as a length of 0. The check on the next line is
    // what tells the two apart when the length is not 0.
    if (q.hostarrays[j] != nullptr) v[static_cast<size_t>(j)].assign(q.hostarrays[j], q.hostarrays[j] + q.Narr[j]);
    EXPECT_TRUE(q.Narr[j] == 0 || q.hostarrays[j] != nullptr) << "sub-array " << j << ": a length without a buffer";
  }
  return v;
}

// The device copy read back; every device address must also be the host's.
ragged_view device_side(const curarray<int>& q) {
  curarray<int> rec;
  EXPECT_EQ(ruvidez::copy_to_host(&rec, q.devptr, 1), kelcu_success);
  // The count comes from the device's record and not from q, so a device table of another size
  // shows up as a view of another size.
  const int n = rec.N;
  std::vector<int> lengths(static_cast<size_t>(n));
  std::vector<int*> addresses(static_cast<size_t>(n));
  EXPECT_EQ(ruvidez::copy_to_host(lengths.data(), rec.Narr, n), kelcu_success);
  EXPECT_EQ(ruvidez::copy_to_host(addresses.data(), rec.devarrays, n), kelcu_success);
  // The record's tables are device addresses belonging to q's copy. They are dropped after their
  // last use above and before rec goes out of scope.
  rec.forget();
  ragged_view v(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    const size_t u = static_cast<size_t>(j);
    // The host keeps its own list of the device buffers. If the two lists differed, a later push
    // or delete would work on the wrong addresses.
    EXPECT_EQ(addresses[u], q.devarrays[j]) << "sub-array " << j << ": the host does not know the device buffer";
    EXPECT_TRUE(lengths[u] == 0 || addresses[u] != nullptr) << "sub-array " << j << ": a length without a buffer";
    if (addresses[u] == nullptr) continue;
    v[u].resize(static_cast<size_t>(lengths[u]));
    EXPECT_EQ(ruvidez::copy_to_host(v[u].data(), addresses[u], lengths[u]), kelcu_success);
  }
  return v;
}

// Each sub-array of got is the one of want or left empty.
bool whole_or_empty(const ragged_view& got, const ragged_view& want) {
  // A row cut short does not pass: where {1100, 1101, 1102} is wanted, {1100, 1101} is refused and
  // {} accepted. Where the wanted row is empty, only an empty one passes.
  if (got.size() != want.size()) return false;
  for (size_t j = 0; j < got.size(); ++j) {
    if (!got[j].empty() && got[j] != want[j]) return false;
  }
  return true;
}

// Changes one entry of the device's length table and nothing else, so host and device disagree
// until a pull. rec.Narr + j is only address arithmetic on a device pointer; the write itself goes
// through copy_to_device.
void set_device_length(const curarray<int>& q, int j, int length) {
  curarray<int> rec;
  ASSERT_EQ(ruvidez::copy_to_host(&rec, q.devptr, 1), kelcu_success);
  EXPECT_EQ(ruvidez::copy_to_device(rec.Narr + j, &length, 1), kelcu_success);
  rec.forget();
}

const std::vector<int> first_lengths = {0, 3, 5, 1, 0, 7};
// Against first_lengths, sub-array by sub-array: 0 to 2 and 0 to 6 need a first buffer, 1 to 4
// grows, 5 to 0 empties, and 3 and 7 stay. One push thus meets each kind of change.
const std::vector<int> later_lengths = {2, 3, 0, 4, 6, 7};

TEST(ArraysUnderAllocationFailure, CurarraySendMakesTheDeviceCopyOrNone) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const std::string what = "curarray_device_send";
  fault_loop(what, [&](long k) {
    curarray<int> q;
    fill_ragged(&q, first_lengths, 0);
    int status = 0;
    const armed_run r = run_armed(k, [&] { status = ruvidez::curarray_device_send(&q); });
    if (status == kelcu_success) {
      EXPECT_EQ(device_side(q), host_side(q)) << at_fault(what, k);
    } else {
      EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
      // A send that fails partway must undo what it has done: a null devptr with device -1 is the
      // state without a copy, and the loop below requires that the host has also forgotten each
      // sub-array's device address.
      EXPECT_TRUE(q.devptr == nullptr && q.device == -1) << at_fault(what, k) << ": a device copy was left";
      for (int j = 0; j < q.N; ++j) EXPECT_EQ(q.devarrays[j], nullptr) << at_fault(what, k) << ", sub-array " << j;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
    EXPECT_EQ(ruvidez::curarray_device_send(&q), kelcu_success) << at_fault(what, k);
    EXPECT_EQ(device_side(q), host_side(q)) << at_fault(what, k) << ": the retry";
    return r;
  });
}

TEST(ArraysUnderAllocationFailure, CurarrayPushBringsTheDeviceUpOrLeavesNoStaleContents) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const std::string what = "curarray_push";
  fault_loop(what, [&](long k) {
    curarray<int> q;
    fill_ragged(&q, first_lengths, 0);
    EXPECT_EQ(ruvidez::curarray_device_send(&q), kelcu_success);
    // The base of 1000 matters where the length stays the same: sub-array 1 goes from 100, 101,
    // 102 to 1100, 1101, 1102, so old contents cannot pass for new ones.
    fill_ragged(&q, later_lengths, 1000);
    const ragged_view host_before = host_side(q);
    const ragged_view device_before = device_side(q);
    int status = 0;
    armed_run r;
    // The capture encloses the armed run, so it is set up before numbering starts and its text is
    // collected after numbering has stopped.
    const std::string out = capture_stdout([&] { r = run_armed(k, [&] { status = ruvidez::curarray_push(&q); }); });
    EXPECT_EQ(host_side(q), host_before) << at_fault(what, k) << ": the host copy changed";
    if (status == kelcu_success) {
      EXPECT_EQ(device_side(q), host_before) << at_fault(what, k);
      EXPECT_EQ(out, "") << at_fault(what, k);
    } else {
      EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
      EXPECT_EQ(out, std::string("curarray_push cuda error: :") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n")
          << at_fault(what, k);
      // Untouched, or each sub-array brought up or left empty, or the copy released.
      if (q.devptr != nullptr) {
        // The old state is accepted only as a whole. One old row beside a new one, such as {100,
        // 101, 102} next to {1000, 1001}, equals neither device_before nor a subset of the host's
        // rows, and fails.
        const ragged_view device = device_side(q);
        EXPECT_TRUE(device == device_before || whole_or_empty(device, host_before))
            << at_fault(what, k) << ": stale device contents";
      }
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
    // The retry: a push, or a new copy where the failure released it.
    EXPECT_EQ(q.devptr != nullptr ? ruvidez::curarray_push(&q) : ruvidez::curarray_device_send(&q), kelcu_success)
        << at_fault(what, k);
    EXPECT_EQ(device_side(q), host_before) << at_fault(what, k) << ": the retry";
    return r;
  });
}

TEST(ArraysUnderAllocationFailure, CurarrayPullBringsTheHostUpOrLeavesNoStaleContents) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const std::string what = "curarray_pull";
  fault_loop(what, [&](long k) {
    curarray<int> q;
    fill_ragged(&q, first_lengths, 0);
    EXPECT_EQ(ruvidez::curarray_device_send(&q), kelcu_success);
    // The device changes: one length shrinks, one sub-array's contents are rewritten.
    set_device_length(q, 2, 2);
    const std::vector<int> written = {-1, -2, -3};
    EXPECT_EQ(ruvidez::copy_to_device(q.devarrays[1], written.data(), 3), kelcu_success);
    const ragged_view host_before = host_side(q);
    // Here the sides differ in two rows: row 1 is 100, 101, 102 on the host and -1, -2, -3 on the
    // device, and row 2 has five elements on the host but two, 200 and 201, on the device.
    const ragged_view device = device_side(q);
    int status = 0;
    armed_run r;
    const std::string out = capture_stdout([&] { r = run_armed(k, [&] { status = ruvidez::curarray_pull(&q); }); });
    EXPECT_EQ(device_side(q), device) << at_fault(what, k) << ": the device copy changed";
    const std::string oom = std::string(" :") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n";
    if (status == kelcu_success) {
      EXPECT_EQ(host_side(q), device) << at_fault(what, k);
      EXPECT_EQ(out, "") << at_fault(what, k);
    } else {
      EXPECT_TRUE(r.fired) << at_fault(what, k) << ": failed without a fault";
      const ragged_view host = host_side(q);
      // No copy of the tables: the host as it was; else each sub-array brought up or left empty.
      if (out == "dbg3" + oom) {
        EXPECT_EQ(host, host_before) << at_fault(what, k);
      } else {
        EXPECT_TRUE(whole_or_empty(host, device)) << at_fault(what, k);
        // The message must be a single line that names a " dbg " step and ends with the
        // out-of-memory text. The size is tested first because the subtraction after it is
        // unsigned and would wrap on a shorter string.
        EXPECT_TRUE(out.size() > oom.size() && out.find(" dbg ") != std::string::npos &&
                    out.compare(out.size() - oom.size(), oom.size(), oom) == 0 && out.find('\n') == out.size() - 1)
            << at_fault(what, k) << ": " << out;
      }
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(what, k) << ": an error left pending";
    EXPECT_EQ(ruvidez::curarray_pull(&q), kelcu_success) << at_fault(what, k);
    EXPECT_EQ(host_side(q), device) << at_fault(what, k) << ": the retry";
    return r;
  });
}

TEST(ArraysUnderAllocationFailure, CurarrayDeleteReleasesTheDeviceCopy) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  const std::string what = "curarray_device_delete";
  fault_loop(what, [&](long k) {
    curarray<int> q;
    fill_ragged(&q, first_lengths, 0);
    // Counted before the send, so that equality after the delete means that the record, the tables
    // and each sub-array's buffer have all been given back.
    const size_t blocks = ruvidez_test::live_device_blocks();
    EXPECT_EQ(ruvidez::curarray_device_send(&q), kelcu_success);
    int status = 0;
    const armed_run r = run_armed(k, [&] { status = ruvidez::curarray_device_delete(&q); });
    // There is no branch for a failure: the delete has to succeed for each k the loop tries.
    EXPECT_EQ(status, kelcu_success) << at_fault(what, k);
    EXPECT_TRUE(q.devptr == nullptr && q.device == -1) << at_fault(what, k);
    EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks) << at_fault(what, k);
    return r;
  });
}

TEST(ArraysUnderAllocationFailure, ReductionsGiveTheirValueOrTheirLineAndZero) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  constexpr int N = 1000;
  std::vector<float> values(N);
  // The values repeat every 17 elements from -2.0 to about 3.92, and their sum is about 952.
  // Minimum, maximum and sum are all far from the 0 that stands for a failure.
  for (int i = 0; i < N; ++i) values[static_cast<size_t>(i)] = 0.37f * static_cast<float>(i % 17) - 2.0f;
  ruvidez::device_buffer<float> buffer(N);
  ASSERT_TRUE(buffer.ok());
  // Each operation runs (armed), then its result is read as bits: the value, or the buffer afterwards.
  struct reduction_case {
    const char* what;
    const char* line;
    // Takes the device buffer and two places for results. An operation with one value leaves the
    // second at 0, and dbuff_setall leaves both, its result being the buffer itself.
    std::function<void(float*, float*, float*)> run;
  };
  const reduction_case cases[] = {
      {"dbuff_sum", "kelcu::dbuff_sum error: ", [](float* d, float* v, float*) { *v = ruvidez::dbuff_sum(d, N); }},
      {"dbuff_sum_tree",
       "kelcu::dbuff_sum_tree error: ", [](float* d, float* v, float*) { *v = ruvidez::dbuff_sum_tree(d, N); }},
      {"dbuff_minmax",
       "kelcu::dbuff_minmax error: ", [](float* d, float* lo, float* hi) { ruvidez::dbuff_minmax(d, N, lo, hi); }},
      {"dbuff_setall",
       "kelcu::dbuff_setall error: ", [](float* d, float*, float*) { ruvidez::dbuff_setall(d, N, 1.5f, 4, 32); }},
  };
  // The clean run: allocations are numbered from 1, so none has the number -1 and none fails. It
  // yields the bits of both results followed by those of the whole buffer, in the same order as
  // the strings built in the loop.
  const auto result_of = [&](const reduction_case& c, std::string* out) {
    float a = 0.0f, b = 0.0f;
    armed_run r;
    *out = capture_stdout([&] { r = run_armed(-1, [&] { c.run(buffer.data(), &a, &b); }); });
    std::vector<float> back(N);
    EXPECT_EQ(ruvidez::copy_to_host(back.data(), buffer), kelcu_success);
    return bits_of(a) + bits_of(b) + bits_of(back.data(), N);
  };
  for (const reduction_case& c : cases) {
    // One buffer serves all the cases and dbuff_setall overwrites it, so the input is uploaded
    // again before each run, the reference and the retry included.
    const auto fresh = [&] { ASSERT_EQ(ruvidez::copy_to_device(buffer, values.data()), kelcu_success); };
    fresh();
    std::string reference_out;
    const std::string reference = result_of(c, &reference_out);
    // What a failure must leave: both results 0 and the buffer as uploaded. For dbuff_setall this
    // means that no element may have been set to 1.5.
    const std::string failed = bits_of(0.0f) + bits_of(0.0f) + bits_of(values.data(), N);
    fault_loop(c.what, [&](long k) {
      fresh();
      float a = 0.0f, b = 0.0f;
      armed_run r;
      const std::string out = capture_stdout([&] { r = run_armed(k, [&] { c.run(buffer.data(), &a, &b); }); });
      std::vector<float> back(N);
      EXPECT_EQ(ruvidez::copy_to_host(back.data(), buffer), kelcu_success);
      const std::string result = bits_of(a) + bits_of(b) + bits_of(back.data(), N);
      // These operations hand back no status, so the printed line is what separates a success from
      // a failure: silence obliges the result to match the reference exactly.
      if (out.empty()) {
        EXPECT_TRUE(result == reference) << at_fault(c.what, k) << ": not the clean result";
      } else {
        EXPECT_TRUE(r.fired) << at_fault(c.what, k) << ": failed without a fault";
        EXPECT_EQ(out, std::string(c.line) + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n")
            << at_fault(c.what, k);
        EXPECT_TRUE(result == failed) << at_fault(c.what, k) << ": not the documented zeros";
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(c.what, k) << ": an error left pending";
      fresh();
      std::string again_out;
      EXPECT_TRUE(result_of(c, &again_out) == reference) << at_fault(c.what, k) << ": the retry";
      return r;
    });
  }
}

// The self-checks print their report, or say what they could not do and go on.
TEST(ArraysUnderAllocationFailure, SelfChecksReportOrSayWhatFailed) {
  RUVIDEZ_REQUIRE_DEVICE_FAULTS();
  struct check_case {
    const char* what;
    std::function<int()> run;  // what the self-check returns (0 for none)
  };
  // test_cuarray is wrapped to return 0, so that both checks fit one signature; the comparison of
  // results says something only for test_kelcurarray1.
  const check_case cases[] = {
      {"test_cuarray",
       [] {
         ruvidez::test_cuarray();
         return 0;
       }},
      {"test_kelcurarray1", [] { return ruvidez::test_kelcurarray1(); }},
  };
  for (const check_case& c : cases) {
    int reference_result = -1;
    const std::string reference = capture_stdout([&] { reference_result = c.run(); });
    fault_loop(c.what, [&](long k) {
      int result = -1;
      armed_run r;
      const std::string out = capture_stdout([&] { r = run_armed(k, [&] { result = c.run(); }); });
      // Three outcomes: with no fault, report and result must equal the reference; with a fault
      // and an unchanged report, the check coped and nothing more is asked; with a changed report,
      // the text must give the reason.
      if (!r.fired) {
        EXPECT_EQ(out, reference) << at_fault(c.what, k);
        EXPECT_EQ(result, reference_result) << at_fault(c.what, k);
      } else if (out != reference) {
        // Either wording will do: CUDA's own text for exhausted memory, or a sentence with "could
        // not", which suits a failed host allocation that has no CUDA error to quote.
        const bool says_why = out.find(cudaGetErrorString(cudaErrorMemoryAllocation)) != std::string::npos ||
                              out.find("could not") != std::string::npos;
        EXPECT_TRUE(says_why) << at_fault(c.what, k) << ": a changed report says why\n" << out;
      }
      EXPECT_EQ(cudaGetLastError(), cudaSuccess) << at_fault(c.what, k) << ": an error left pending";
      return r;
    });
  }
}

}  // namespace
