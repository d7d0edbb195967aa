// The step microbenchmark on AVX2 with FMA (compiled for them by the pragma).
#pragma GCC target("avx2,fma")

#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_avx2.hpp"
#include "tools/bench/step/step_loop.hpp"

namespace ruvidez_step_bench {

step_cost run_avx2(int lanes, long steps) {
  return run_lanes<ruvidez::devmath::devmath_lanes<ruvidez::devmath::vocabulary_avx2>>(lanes, steps);
}

}  // namespace ruvidez_step_bench
