// ruvidez_bench_reductions: wall time of the device-buffer reductions on one
// buffer of N floats (uniform in [0, 1), from a fixed seed), each run R times
// after one warm-up call.
//
//   ruvidez_bench_reductions [--n N] [--repeat R]
//
// Prints one line per reduction, "bench <name> n <N> wall <seconds per call>
// value <result>". Built in the tree, and by bench_reductions.py against an
// older tree for a side-by-side comparison: that tree may not have the tree
// sum (RUVIDEZ_BENCH_SUM_TREE=0), and this file uses only the runtime calls
// every version has.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "array/kelcuarray_dops.hpp"
#include "util/gpu_runtime.hpp"

#ifndef RUVIDEZ_BENCH_SUM_TREE
#define RUVIDEZ_BENCH_SUM_TREE 1
#endif

namespace {

template <class Body>
double seconds_per_call(int repeat, Body body) {
  body();  // warm-up: the pool's threads, the first touch of the memory
  const auto t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r) body();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count() / repeat;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1 << 24;
  int repeat = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--n") == 0) n = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
  }
  if (n < 1 || repeat < 1) {
    std::fprintf(stderr, "usage: ruvidez_bench_reductions [--n N>0] [--repeat R>0]\n");
    return 2;
  }
  std::vector<float> host(static_cast<size_t>(n));
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (float& x : host) x = u(gen);
  float* dev = nullptr;
  if (cudaMalloc(reinterpret_cast<void**>(&dev), sizeof(float) * host.size()) != cudaSuccess ||
      cudaMemcpy(dev, host.data(), sizeof(float) * host.size(), cudaMemcpyHostToDevice) != cudaSuccess) {
    std::fprintf(stderr, "ruvidez_bench_reductions: no device buffer of %d floats\n", n);
    return 1;
  }

  float value = 0.0f;
  double wall = seconds_per_call(repeat, [&] { value = ruvidez::dbuff_sum(dev, n); });
  std::printf("bench dbuff_sum n %d wall %.6g value %.9g\n", n, wall, static_cast<double>(value));
#if RUVIDEZ_BENCH_SUM_TREE
  wall = seconds_per_call(repeat, [&] { value = ruvidez::dbuff_sum_tree(dev, n); });
  std::printf("bench dbuff_sum_tree n %d wall %.6g value %.9g\n", n, wall, static_cast<double>(value));
#endif
  float lo = 0.0f, hi = 0.0f;
  wall = seconds_per_call(repeat, [&] { ruvidez::dbuff_minmax(dev, n, &lo, &hi); });
  std::printf("bench dbuff_minmax n %d wall %.6g value %.9g,%.9g\n", n, wall, static_cast<double>(lo),
              static_cast<double>(hi));
  cudaFree(dev);
  return 0;
}
