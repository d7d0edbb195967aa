// The host engine's SIMD evaluator on the portable vocabulary (math/detail/devmath_vocabulary_portable.hpp).
#include "levelset/detail/host_engine/lanes_template.hpp"
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_portable.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

const lane_evaluator lane_evaluator_portable =
    lanes_of<devmath::devmath_lanes<devmath::vocabulary_portable>>::evaluator();

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
