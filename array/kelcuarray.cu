// Self-checks of cuarray: a 100-element array summed on the GPU through its device copy.
#include <cstdio>

#include "array/kelcuarray.hpp"
#include "util/device_buffer.hpp"
#include "util/launch.hpp"
#include "util/messages.hpp"

namespace ruvidez {

RUVIDEZ_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* result) {
  *result = 0.0f;
  for (int i = 0; i < q->length; ++i) *result = *result + q->data[i];
}

float test_cuarray_sum(cuarray<float>* q) {
  float sum = 0.0f;
  cuarray<float>* record = nullptr;
  device_buffer<float> devresult(1);
  const int res = q->_device_send_overwrite(&record);
  util::print_message("error: res=%d\n", res);
  // Without a device copy or a result slot there is nothing to sum: launching
  // would fault on the null record, and a slot never written would hand back
  // whatever the device memory held.
  cudaError_t err = devresult.ok() ? cudaSuccess : devresult.error();
  if (record == nullptr) {
    util::print_message("test_cuarray_sum Error: %s\n", "could not make the device copy");
  } else if (err == cudaSuccess) {
    err = launch_checked(test_cuarray_sum_kf, 1, 1)(record, devresult.data());
    if (err == cudaSuccess) copy_to_host(&sum, devresult, &err);
  }
  if (record != nullptr && err != cudaSuccess) {
    util::print_message("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
    sum = 0.0f;
  }
  cuarray<float>::_device_release(&record);
  return sum;
}

void test_cuarray() {
  cuarray<float> q1;
  if (q1.resize(100) != kelcu_success) {
    util::print_message("test_cuarray Error: %s\n", "could not allocate the array");
    return;
  }
  for (int i = 0; i < 100; ++i) q1.data[i] = static_cast<float>(i);
  util::print_message("q1.length=%d\n", q1.length);
  util::print_message("sum of array: %1.6g\n", static_cast<double>(test_cuarray_sum(&q1)));
}

}  // namespace ruvidez
