// The self-check of the dpr32 GPU fills: both fills of a [5000, 5000] array,
// timed, copied back and written one after the other to one file.
#include <cstdio>

#include "array/kelcuarray.hpp"
#include "array/kelcuarray_dops.hpp"
#include "random/lcg_device_fill.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/kelcu_util.hpp"
#include "util/messages.hpp"

namespace ruvidez {

// Runs the uniform fill and then the normal one through the same device buffer, host array and
// open file. Each pass fills, copies back and appends, so the second overwrites the first's values
// only after they were written. A failed setup step returns before either fill runs.
void test_dbuff_rand_dpr32() {
  constexpr int side = 5000;
  constexpr int N = side * side;
  const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";

  util::print_message("Tests of dbuff_rand_dpr32...\n");
  // Opening truncates, so a later allocation failure leaves an empty file, not the previous run's
  // arrays.
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) {
    util::print_message("Error: Could not open %s for writing.\n", path);
    return;
  }
  cuarray<float> host;
  cuarray<int> shape;
  if (host.resize(N) != kelcu_success || shape.resize(2) != kelcu_success) {
    util::print_message("Error: Could not allocate %zu bytes of host memory.\n", sizeof(float) * N);
    std::fclose(fp);
    return;
  }
  shape.data[0] = side;
  shape.data[1] = side;
  device_buffer<float> dev(N);
  if (!dev.ok()) {
    util::print_message("Error: Could not allocate %zu bytes of device memory.\n", sizeof(float) * N);
    std::fclose(fp);
    return;
  }

  // Declared outside the loop: the second fill starts from the seed the first one left, not from
  // 15 again.
  int seed = 15;
  struct fill {
    int (*run)(float*, int, int*, int, int);
    const char* timing;
  };
  const fill fills[2] = {{dbuff_rand_dpr32_checked, "dbuff_rand_dpr32 exec time: %1.3f msec\n"},
                         {dbuff_rand_dpr32n_checked, "dbuff_rand_dpr32n exec time: %1.3f msec\n"}};
  for (const fill& f : fills) {
    const double t0 = util::time_msec();
    const bool filled = f.run(dev.data(), N, &seed, kelcu_defnblocks, kelcu_defnthreads) == kelcu_success;
    const double t1 = util::time_msec();
    // Copied even after a failed fill, so both timing lines are printed on every pass.
    const bool copied = copy_to_host(host.data, dev) == kelcu_success;
    const double t2 = util::time_msec();
    util::print_message(f.timing, t1 - t0);
    util::print_message("copy (%d,%d) to host time: %1.3f msec\n", side, side, t2 - t1);
    // A failed fill has printed its message; what the buffer holds is no fill.
    if (!copied) {
      util::print_message("Error: Could not copy %zu bytes to the host.\n", dev.bytes());
    } else if (filled) {
      // The file position carries over, so if the first fill is skipped, the normal array stands
      // at the start of the file.
      fwrite_ndarray(fp, &shape, &host);
    }
  }
  std::fclose(fp);
}

}  // namespace ruvidez
