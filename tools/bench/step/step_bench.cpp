// ruvidez_step_bench: processor nanoseconds per lane-step of the host
// engine's step arithmetic alone (step_loop.hpp), on AVX2 and on AVX-512
// where the processor runs them, with 32 and 64 lanes side by side:
//
//   ruvidez_step_bench [--steps K]
//
// One line per measurement, "step <isa> lanes <n> ns_per_step <t>
// checksum <f>"; the engine's own figure is its processor time over the
// steps it made (ruvidez_bench's core and steps). A benchmark: it asserts
// nothing, and its figures depend on what else runs on the machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "math/device_math.hpp"
#include "tools/bench/step/step_bench.hpp"

int main(int argc, char** argv) {
  long steps = 400000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
      steps = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: ruvidez_step_bench [--steps K]\n");
      return 2;
    }
  }
  namespace dm = ruvidez::devmath;
  struct isa_run {
    dm::host_isa isa;
    ruvidez_step_bench::step_cost (*run)(int, long);
  };
  const isa_run runs[] = {{dm::host_isa::avx2, ruvidez_step_bench::run_avx2},
                          {dm::host_isa::avx512, ruvidez_step_bench::run_avx512}};
  for (const isa_run& r : runs) {
    if (!dm::host_isa_supported(r.isa)) {
      std::printf("step %s skipped: the processor or the build lacks it\n", dm::host_isa_name(r.isa));
      continue;
    }
    for (const int lanes : {32, 64}) {
      const ruvidez_step_bench::step_cost c = r.run(lanes, steps);
      std::printf("step %s lanes %d ns_per_step %.3f checksum %.6g\n", dm::host_isa_name(r.isa), lanes,
                  1e9 * c.processor_seconds / static_cast<double>(c.lane_steps), static_cast<double>(c.checksum));
    }
  }
  return 0;
}
