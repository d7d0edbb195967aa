// The host engine's SIMD evaluator on AVX2 with FMA.
//
// Compiled for AVX2 and FMA by the pragma below (the rest of the library stays
// at the baseline instruction set); the engine calls it only when the host
// math's active instruction set is avx2, which requires both. Everything here
// has internal linkage except the evaluator's table, and nothing it uses is
// instantiated by other files. The intrinsics are explicit single
// operations: with -ffp-contract=off nothing is fused, so each lane rounds
// exactly as the scalar code does.
#pragma GCC target("avx2,fma")

#include "levelset/detail/host_engine/lanes_template.hpp"
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_avx2.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

const lane_evaluator lane_evaluator_avx2 = lanes_of<devmath::devmath_lanes<devmath::vocabulary_avx2>>::evaluator();

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
