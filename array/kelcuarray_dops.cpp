// The n-d array file writer and the self-check of the dpr32 GPU fills.
#include <climits>
#include <cstdio>
#include <ctime>

#include "array/kelcuarray_dops.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_defs.hpp"

namespace ruvidez {

template <class T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data) {
  if (fp == nullptr) {
    std::printf("fwrite_ndarray: fp=NULL\n");
    return kelcu_failure;
  }
  if (shape == nullptr || data == nullptr) {
    std::printf("fwrite_ndarray: shape=NULL or data=NULL\n");
    return kelcu_failure;
  }
  // Entries of at most 2^31 - 1 can overflow 64 bits from the third one on;
  // such a product can never match a data length, so it saturates.
  long count = 1;
  for (int i = 0; i < shape->length; ++i) {
    const int d = shape->data[i];
    if (d <= 0) {
      count = 0;
    } else if (count != 0 && count > LONG_MAX / d) {
      count = LONG_MAX;
    } else {
      count = count * d;
    }
  }
  if (static_cast<long>(data->length) != count) {
    std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(data->length),
                count);
    return kelcu_failure;
  }

  const int rank = shape->length;
  bool complete = std::fwrite(&rank, sizeof(int), 1, fp) == 1;
  if (rank > 0) {
    const size_t n = static_cast<size_t>(rank);
    complete = std::fwrite(shape->data, sizeof(int), n, fp) == n && complete;
    if (count != 0) {
      const size_t m = static_cast<size_t>(data->length);
      complete = std::fwrite(data->data, sizeof(T), m, fp) == m && complete;
    }
  }
  // A write into the stream's buffer succeeds even on a full disk; flushing
  // makes the status cover the bytes still buffered.
  complete = std::fflush(fp) == 0 && complete;
  return complete ? kelcu_success : kelcu_failure;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

namespace {

// Processor time between two clock() readings, in milliseconds, as the report prints it.
double clock_msec(std::clock_t from, std::clock_t to) { return static_cast<double>(to - from) / 1000000.0 * 1000.0; }

}  // namespace

void test_dbuff_rand_dpr32() {
  constexpr int side = 5000;
  constexpr int N = side * side;
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";

  std::printf("Tests of dbuff_rand_dpr32...\n");
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) {
    std::printf("Error: Could not open %s for writing.\n", path);
    return;
  }
  cuarray<float> host;
  host.resize(N);
  cuarray<int> shape;
  shape.resize(2);
  shape.data[0] = side;
  shape.data[1] = side;
  float* dev = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&dev), sizeof(float) * N);
  if (dev == nullptr) {
    cudaGetLastError();
    std::printf("Error: Could not allocate %zu bytes of device memory.\n", sizeof(float) * N);
    std::fclose(fp);
    return;
  }

  int seed = 15;
  struct fill {
    void (*run)(float*, int, int*, int, int);
    const char* timing;
  };
  const fill fills[2] = {{dbuff_rand_dpr32, "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                         {dbuff_rand_dpr32n, "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
  for (const fill& f : fills) {
    const std::clock_t c0 = std::clock();
    f.run(dev, N, &seed, kelcu_defnblocks, kelcu_defnthreads);
    const std::clock_t c1 = std::clock();
    cudaMemcpy(host.data, dev, sizeof(float) * N, cudaMemcpyDeviceToHost);
    const std::clock_t c2 = std::clock();
    std::printf(f.timing, clock_msec(c0, c1));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, clock_msec(c1, c2));
    fwrite_ndarray(fp, &shape, &host);
  }

  std::fclose(fp);
  cudaFree(dev);
}

}  // namespace ruvidez
