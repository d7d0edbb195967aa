// Float operations each rounded on its own, on the host and on the device
// alike, for values that host code and kernels both compute and that must
// agree bit for bit: the mesher's grid corners and cut points.
//
// The library's host code is built without contraction, so a * b + c is a
// rounded product and a rounded sum there. nvcc contracts the same
// expression into one fused multiply-add on the device (its default,
// -fmad=true), which rounds once and so may differ in the last bit. The
// intrinsics __fmul_rn and __fadd_rn are never contracted; on the host these
// are the plain operations.
#pragma once

#include "util/host_device.hpp"

namespace ruvidez {
namespace unfused {

RUVIDEZ_HD inline float mul(float a, float b) {
#if RUVIDEZ_DEVICE_CODE
  return __fmul_rn(a, b);
#else
  return a * b;
#endif
}

RUVIDEZ_HD inline float add(float a, float b) {
#if RUVIDEZ_DEVICE_CODE
  return __fadd_rn(a, b);
#else
  return a + b;
#endif
}

// The same for doubles (the double field's corners, cut points and areas).
RUVIDEZ_HD inline double mul(double a, double b) {
#if RUVIDEZ_DEVICE_CODE
  return __dmul_rn(a, b);
#else
  return a * b;
#endif
}

RUVIDEZ_HD inline double add(double a, double b) {
#if RUVIDEZ_DEVICE_CODE
  return __dadd_rn(a, b);
#else
  return a + b;
#endif
}

}  // namespace unfused
}  // namespace ruvidez
