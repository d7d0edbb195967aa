// Self-checks of the xoroshiro64** distributions and their buffer fills.
// The printed texts and the file names are what users compare against.
#include "random/kelcurandom_tests1.hpp"

#include <cmath>
#include <cstdio>

#include "array/kelcuarray.hpp"
#include "array/kelcuarray_dops.hpp"
#include "random/kelcurandom1.hpp"
#include "random/kelcurandom1_dbuff.hpp"
#include "random/kelcurandom1_hbuff.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/kelcu_util.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace random {

void kelcurand_tests1() {
  util::print_message("Random number generator basic function test:\n");
  rand_seed(1);
  util::print_message("from seed 1...\n");
  for (int i = 0; i < 10; ++i) util::print_message("randui32[%d] = %u\n", i, randui32());
  rand_seed(1);
  util::print_message("from seed 1...\n");
  for (int i = 0; i < 10; ++i) util::print_message("randf[%d] = %1.3f\n", i, static_cast<double>(randf()));
  rand_seed(0);
  util::print_message("from seed 0...\n");
  // The label says randf here too: users compare this block as printed.
  for (int i = 0; i < 10; ++i) util::print_message("randf[%d] = %1.3f\n", i, random::rand());
  kelcurand_tests1_randstat1();
  kelcurand_tests1_randstat2();
}

namespace {

constexpr int randstat_draws = 100000;

// Statistics of randstat_draws normals after two priming draws: the first
// enters only min and max, the second only the first delta. All arithmetic in T.
template <class T>
void randstat(T (*draw)(xs64ss_state*), const char* header, const char* const formats[6]) {
  rand_seed(2);
  util::print_message("from seed %u...\n", 2u);
  const T first = draw(nullptr);
  T previous = draw(nullptr);
  T min = first;
  T max = first;
  T mindelta = std::fabs(previous - first);
  T maxdelta = mindelta;
  T sum = T(0);
  T sumsq = T(0);
  for (int i = 0; i < randstat_draws; ++i) {
    const T x = draw(nullptr);
    const T d = std::fabs(x - previous);
    previous = x;
    sum = sum + x;
    sumsq = sumsq + x * x;
    max = x > max ? x : max;
    min = x < min ? x : min;
    maxdelta = d > maxdelta ? d : maxdelta;
    mindelta = d < mindelta ? d : mindelta;
  }
  const T n = static_cast<T>(randstat_draws);
  const T mean = sum / n;
  const T variance = (sumsq - sum * sum / n) / n;
  const T stdev = std::sqrt(variance);
  util::print_message(header, randstat_draws);
  const T values[6] = {min, max, mean, stdev, mindelta, maxdelta};
  for (int k = 0; k < 6; ++k) util::print_message(formats[k], static_cast<double>(values[k]));
}

}  // namespace

void kelcurand_tests1_randstat1() {
  static const char* const formats[6] = {"\tmin: %1.3g\n",   "\tmax: %1.3g\n",      "\tmean: %1.3g\n",
                                         "\tstdev: %1.3g\n", "\tmindelta: %1.3g\n", "\tmaxdelta: %1.3g\n"};
  randstat<float>(randnf, "Statistics for randnf() N=%d\n", formats);
}

void kelcurand_tests1_randstat2() {
  static const char* const formats[6] = {"\tmin: %1.6g\n",   "\tmax: %1.6g\n",      "\tmean: %1.6g\n",
                                         "\tstdev: %1.6g\n", "\tmindelta: %1.6g\n", "\tmaxdelta: %1.6g\n"};
  randstat<double>(randn, "Statistics for randn() N=%d\n", formats);
}

namespace {

constexpr int tests2_side = 4096;
constexpr int tests2_count = tests2_side * tests2_side;

// One output check: fill tests2_count elements from the global state (on the
// device when device_fill is given, else on the host), print the fill's
// processor time and write the [4096, 4096] array to path.
template <class T>
void tests2_fill_and_write(const char* path, const char* timing, int (*host_fill)(T*), int (*device_fill)(T*)) {
  FILE* fp = std::fopen(path, "w+b");
  cuarray<T> host;
  cuarray<int> shape;
  if (host.resize(tests2_count) != kelcu_success || shape.resize(2) != kelcu_success) {
    util::print_message("kelcurand_tests2 error: could not allocate %zu bytes of host memory\n",
                        sizeof(T) * tests2_count);
    if (fp != nullptr) std::fclose(fp);
    return;
  }
  shape.data[0] = tests2_side;
  shape.data[1] = tests2_side;

  device_buffer<T> dev(device_fill != nullptr ? tests2_count : 0);
  bool filled = true;
  if (!dev.ok()) {
    util::print_message("kelcurand_tests2 error: could not allocate %zu bytes of device memory\n",
                        sizeof(T) * tests2_count);
    filled = false;
  }
  if (filled) {
    const double t0 = util::time_msec();
    // A fill that failed has printed its message; what its buffer holds is no fill, and is not written.
    filled = (device_fill != nullptr ? device_fill(dev.data()) : host_fill(host.data)) == kelcu_success;
    const double t1 = util::time_msec();
    util::print_message(timing, t1 - t0);
    // A buffer that did not come back is not written as if it were the fill.
    if (device_fill != nullptr && copy_to_host(host.data, dev) != kelcu_success) {
      util::print_message("kelcurand_tests2 error: could not copy %zu bytes from the device\n",
                          sizeof(T) * tests2_count);
      filled = false;
    }
  }
  // With a null file this prints its own message and writes nothing.
  if (filled) fwrite_ndarray(fp, &shape, &host);
  if (fp == nullptr) util::print_message("kelcurand_tests2_1 error: could not write %s", path);
  if (fp != nullptr) std::fclose(fp);
}

int host_randf(float* buf) { return hbuff_randf(buf, tests2_count, nullptr); }
int device_randf(float* dbuf) { return dbuff_randf(dbuf, tests2_count, nullptr); }
int host_randint(int* buf) { return hbuff_randint(buf, tests2_count, 0, 10, nullptr); }
int device_randint(int* dbuf) { return dbuff_randint(dbuf, tests2_count, 0, 10, nullptr); }

}  // namespace

void kelcurand_tests2_1() {
  tests2_fill_and_write<float>("../test_scripts/randf_array.bin", "hbuff_randf execution time: %1.3f msec\n",
                               host_randf, nullptr);
}

void kelcurand_tests2_2() {
  tests2_fill_and_write<float>("../test_scripts/randf_array2.bin", "dbuff_randf execution time: %1.3f msec\n", nullptr,
                               device_randf);
}

void kelcurand_tests2_3() {
  tests2_fill_and_write<int>("../test_scripts/randint_array.bin", "hbuff_randint execution time: %1.3f msec\n",
                             host_randint, nullptr);
}

void kelcurand_tests2_4() {
  tests2_fill_and_write<int>("../test_scripts/randint_array2.bin", "dbuff_randint execution time: %1.3f msec\n",
                             nullptr, device_randint);
}

void kelcurand_tests2() {
  kelcurand_tests2_1();
  kelcurand_tests2_2();
  kelcurand_tests2_3();
  kelcurand_tests2_4();
}

}  // namespace random
}  // namespace ruvidez
