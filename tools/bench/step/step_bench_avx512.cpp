// The step microbenchmark on AVX-512F (compiled for it by the pragma).
#pragma GCC target("avx512f,avx2,fma")
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(),
// which its (maybe-)uninitialized warnings report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_avx512.hpp"
#include "tools/bench/step/step_loop.hpp"

namespace ruvidez_step_bench {

step_cost run_avx512(int lanes, long steps) {
  return run_lanes<ruvidez::devmath::devmath_lanes<ruvidez::devmath::vocabulary_avx512>>(lanes, steps);
}

}  // namespace ruvidez_step_bench
