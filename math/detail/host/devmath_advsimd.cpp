// The host math on AdvSIMD with fused multiply-adds, the default of every aarch64 processor.
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_advsimd.hpp"

namespace ruvidez {
namespace devmath {

const scalar_functions scalar_functions_advsimd = devmath_lane0<vocabulary_advsimd>::table();

}  // namespace devmath
}  // namespace ruvidez
