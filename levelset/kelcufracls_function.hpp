// The level-set function whose zero set is meshed: a power-8 Mandelbulb-type
// iteration in spherical coordinates, returning |last iterate| - level.
//
// The polar angle is measured from the y axis and the azimuth lies in the
// z-x plane (atan2(x, z)). The bailout test comes after the angles of a step
// and before its update, so an escaping point returns the norm of the first
// iterate beyond the bailout radius. There is no guard at r = 0: the value at
// the origin is NaN for niter >= 1, and the triangle extraction treats NaN as
// lying on the surface side "0".
#pragma once

#include "levelset/kelcufracls_misc.hpp"
#include "math/cuvec3f.hpp"
#include "math/kelcu_devmath.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace fractallevelset {

struct main_functionpars {
  int niter;      // maximum number of iteration steps
  float level;    // the surface is where the last iterate's norm equals level
  float bailout;  // iteration stops once the norm exceeds this
};

RUVIDEZ_HD inline float main_function(cuvec3f p, main_functionpars& fp) {
  cuvec3f z = p;
  for (int s = 0; s < fp.niter; ++s) {
    const float r = cuvec3f_norm(z);
    const float theta = devmath::acosf(z.y / r);
    const float phi = devmath::atan2f(z.x, z.z);
    if (r > fp.bailout) break;
    const float rho = devmath::powf(r, 8.0f);
    const float rs = rho * devmath::sinf(8.0f * theta);
    const cuvec3f q(rs * devmath::sinf(8.0f * phi), rho * devmath::cosf(8.0f * theta), rs * devmath::cosf(8.0f * phi));
    z = q + p;
  }
  return cuvec3f_norm(z) - fp.level;
}

}  // namespace fractallevelset
}  // namespace ruvidez
