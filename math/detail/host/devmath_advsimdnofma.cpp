// The host math on AdvSIMD without fused multiply-adds: the bits of the SSE2 vocabulary on aarch64.
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_advsimd.hpp"

namespace ruvidez {
namespace devmath {

const scalar_functions scalar_functions_advsimdnofma = devmath_lane0<vocabulary_advsimdnofma>::table();

}  // namespace devmath
}  // namespace ruvidez
