// The host math on SSE2, the baseline of every x86-64 processor.
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_sse2.hpp"

namespace ruvidez {
namespace devmath {

const scalar_functions scalar_functions_sse2 = devmath_lane0<vocabulary_sse2>::table();

}  // namespace devmath
}  // namespace ruvidez
