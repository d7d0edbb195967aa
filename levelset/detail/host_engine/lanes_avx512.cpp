// The host engine's SIMD evaluator on AVX-512F: 64 lanes in four __m512
// vectors, their masks opmask registers.
//
// Compiled for AVX-512F by the pragma below (the rest of the library stays
// at the baseline instruction set); the engine calls it only when the host
// math's active instruction set is avx512, which the dispatcher chooses only
// where the processor has AVX-512F and the operating system saves its state.
// Everything here has internal linkage except the evaluator's table, and
// nothing it uses is instantiated by other files. The intrinsics are
// explicit single operations: with -ffp-contract=off nothing is fused, so
// each lane rounds exactly as the scalar code does.
#pragma GCC target("avx512f,avx2,fma")
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(),
// which its (maybe-)uninitialized warnings report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "levelset/detail/host_engine/lanes_template.hpp"
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_avx512.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

const lane_evaluator lane_evaluator_avx512 =
    lanes_of<devmath::devmath_lanes<devmath::vocabulary_avx512>, 64>::evaluator();

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
