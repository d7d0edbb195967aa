// The step microbenchmark's entry points (step_bench_<isa>.cpp), one per
// instruction set, declared here for its driver (step_bench.cpp).
#pragma once

namespace ruvidez_step_bench {

// What one run of the step over `lanes` independent lanes cost.
struct step_cost {
  double processor_seconds;
  long lane_steps;  // lanes x steps made
  float checksum;   // a value of the last iterate, so that nothing is optimised away
};

step_cost run_avx2(int lanes, long steps);
step_cost run_avx512(int lanes, long steps);

}  // namespace ruvidez_step_bench
