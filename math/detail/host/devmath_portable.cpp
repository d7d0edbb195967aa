// The host math on the portable vocabulary: plain C++ and SLEEF's pure-C functions, any processor.
#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_portable.hpp"

namespace ruvidez {
namespace devmath {

const scalar_functions scalar_functions_portable = devmath_lane0<vocabulary_portable>::table();

}  // namespace devmath
}  // namespace ruvidez
