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
#include "levelset/kelcufracls_powermap.hpp"
#include "levelset/kelcufracls_scalarops.hpp"
#include "math/cuvec3f.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace fractallevelset {

struct main_functionpars {
  int niter;      // maximum number of iteration steps
  float level;    // the surface is where the last iterate's norm equals level
  float bailout;  // iteration stops once the norm exceeds this
};

// The orbit of p under the given power map: at most niter steps, stopping at
// the first iterate whose norm exceeds the bailout radius; returns that
// iterate's norm minus level. (The angles of the step in which the bailout
// fires are not needed, so they are not computed.)
template <mt_power_map Map>
RUVIDEZ_HD inline float mt_orbit_value(cuvec3f p, const main_functionpars& fp) {
  float x = p.x;
  float y = p.y;
  float z = p.z;
  float r = mt_power8_norm<mt_scalar_ops>(x, y, z);
  for (int s = 0; s < fp.niter; ++s) {
    if (r > fp.bailout) break;
    mt_power8_step<Map, mt_scalar_ops>(&x, &y, &z, &r, p.x, p.y, p.z);
  }
  return r - fp.level;
}

RUVIDEZ_HD inline float main_function(cuvec3f p, main_functionpars& fp) {
  return mt_orbit_value<mt_power_map::standard>(p, fp);
}

}  // namespace fractallevelset
}  // namespace ruvidez
