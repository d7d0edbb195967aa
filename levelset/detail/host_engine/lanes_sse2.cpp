// The host engine's SIMD evaluator on SSE2, the baseline of every x86-64 processor.
#include "levelset/detail/host_engine/lanes_template.hpp"
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_sse2.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

const lane_evaluator lane_evaluator_sse2 = lanes_of<devmath::devmath_lanes<devmath::vocabulary_sse2>>::evaluator();

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
