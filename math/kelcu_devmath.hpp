// Single-precision transcendental functions of the level-set function.
//
// Device code uses the GPU's device math library; host code uses the C math
// library. Every caller of the fractal iteration goes through these names, so
// a change of implementation is made in one place for every path.
#pragma once

#include <cmath>

#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace devmath {

RUVIDEZ_HD inline float acosf(float x) { return ::acosf(x); }
RUVIDEZ_HD inline float atan2f(float y, float x) { return ::atan2f(y, x); }
RUVIDEZ_HD inline float powf(float x, float y) { return ::powf(x, y); }
RUVIDEZ_HD inline float sinf(float x) { return ::sinf(x); }
RUVIDEZ_HD inline float cosf(float x) { return ::cosf(x); }

}  // namespace devmath
}  // namespace ruvidez
