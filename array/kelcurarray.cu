// The curarray<int> kernel and self-check: 100 sub-arrays sized on the host,
// pushed, written on the device and pulled back.
#include "array/kelcurarray.hpp"

#include <cstdio>
#include <new>

#include "util/kelcu_cudafunctions.hpp"
#include "util/launch.hpp"
#include "util/messages.hpp"

namespace ruvidez {

RUVIDEZ_KERNEL void test_kelcurarray1_kf1(curarray<int>* dq) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  for (int i = g; i < dq->N; i += stride) {
    int* a = dq->devarrays[i];
    for (int k = 0; k < dq->Narr[i]; ++k) a[k] = k;
  }
}

namespace {
void print_first_sizes(const curarray<int>& q) {
  for (int j = 0; j < 5 && j < q.N; ++j) util::print_message("array[%d], size %d\n", j, q.Narr[j]);
}

// Gives every sub-array j the length length(j), running the error trap under
// trap (if given) after each; those whose buffer cannot be allocated keep
// their length and are counted in one line under label.
template <class Length>
void resize_every_subarray(curarray<int>* q, Length length, const char* label, const char* trap) {
  int failed = 0;
  for (int j = 0; j < q->N; ++j) {
    if (curarray_resize_subarray(q, j, length(j)) != kelcu_success) ++failed;
    if (trap != nullptr) cuda_errortrap(trap);
  }
  if (failed > 0) util::print_message("%s :could not allocate %d of %d sub-arrays\n", label, failed, q->N);
}
}  // namespace

int test_kelcurarray1() {
  util::print_message("test_kelcurarray1:\n");
  int current = 0;
  cudaGetDevice(&current);

  curarray<int>* q = new (std::nothrow) curarray<int>();
  if (q == nullptr) {
    util::print_message("debug error trap 0: %s\n", "could not allocate the array");
    return 1;
  }
  q->device = current;
  if (curarray_resize(q, 100) != kelcu_success) {
    util::print_message("debug error trap 0: %s\n", "could not allocate the tables of 100 sub-arrays");
  }

  // The send reports a failure by its status and leaves no error pending.
  const int sent = curarray_device_send(q);
  const cudaError_t err = cudaGetLastError();
  if (err != cudaSuccess) util::print_message("debug error trap 1: %s\n", cudaGetErrorString(err));
  if (sent != kelcu_success) util::print_message("debug error trap 1: %s\n", "could not make the device copy");

  resize_every_subarray(
      q, [](int) { return 5; }, "debug: error trap resize1", nullptr);
  curarray_push(q);
  curarray_pull(q);
  cuda_errortrap("debug: error trap 2");
  print_first_sizes(*q);

  resize_every_subarray(
      q, [](int j) { return j % 5; }, "debug: error trap resize2", "debug: error trap resize2");
  curarray_push(q);
  curarray_pull(q);

  // Without a device copy (a failed send) there is no record for the kernel to read.
  const cudaError_t kf1 =
      q->devptr != nullptr ? launch_checked(test_kelcurarray1_kf1, 128, 1)(q->devptr) : cudaGetLastError();
  if (kf1 != cudaSuccess) cuda_errorreport("debug: error trap kf1", kf1);
  curarray_pull(q);
  cuda_errortrap("debug: error trap pull2");
  print_first_sizes(*q);

  delete q;
  return cuda_errortrap("debug: error trap 3");
}

}  // namespace ruvidez
