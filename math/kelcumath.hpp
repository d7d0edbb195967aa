// Scalar math constants shared by every module, on host and device.
//
// Each translation unit holds its own internal copy (namespace-scope constexpr).
// `pi` is deliberately one unit in the last place above the double nearest to
// pi (0x400921FB54442D19): printed and derived values depend on it.
#pragma once

#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {

constexpr double pi = 3.1415926535897936;  // 0x400921FB54442D19
constexpr float pif = 3.1415927f;          // 0x40490FDB, the float nearest to pi
constexpr double inf = __builtin_huge_val();
constexpr float finf = __builtin_huge_valf();
constexpr double nan = __builtin_nan("");
constexpr float fnan = __builtin_nanf("");

}  // namespace ruvidez
