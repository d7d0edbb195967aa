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

// Whether the device's orbit loop skips cycles: RUVIDEZ_DEVICE_CYCLE_SKIP=0
// (the CMake option of the same name) turns it off for device code, to weigh
// on a GPU what the skip saves against the divergence it brings to a warp.
// Host code always skips. Either way the values are the same bits.
#ifndef RUVIDEZ_DEVICE_CYCLE_SKIP
#define RUVIDEZ_DEVICE_CYCLE_SKIP 1
#endif

// The orbit of p under the given power map: at most niter steps, stopping at
// the first iterate whose norm exceeds the bailout radius; returns that
// iterate's norm minus level. (The angles of the step in which the bailout
// fires are not needed, so they are not computed.)
//
// With SkipCycles the loop watches for an iterate that repeats bit for bit
// (Brent's schedule, kelcufracls_powermap.hpp); once one does, the orbit is
// periodic and never escapes (every iterate of its cycle has passed the
// bailout test), so it skips the whole periods that fit before niter and
// makes only the remaining steps: the last iterate, and so the value, are
// those of the plain loop.
template <mt_power_map Map, bool SkipCycles>
RUVIDEZ_HD inline float mt_orbit(cuvec3f p, const main_functionpars& fp) {
  float x = p.x;
  float y = p.y;
  float z = p.z;
  float r = mt_power8_norm<mt_scalar_ops>(x, y, z);
  float sx = x, sy = y, sz = z;  // the iterate of the last save point
  bool watching = SkipCycles;
  for (int s = 0; s < fp.niter; ++s) {
    if (r > fp.bailout) break;
    const float ox = x, oy = y, oz = z;  // the iterate the step is made from
    mt_power8_step<Map, mt_scalar_ops>(&x, &y, &z, &r, p.x, p.y, p.z);
    if (!watching) continue;
    const int made = s + 1;
    if (mt_same_iterate<mt_scalar_ops>(x, y, z, ox, oy, oz)) {
      s += mt_cycle_skip(made, 1, fp.niter);
      watching = false;
    } else if (mt_same_iterate<mt_scalar_ops>(x, y, z, sx, sy, sz)) {
      s += mt_cycle_skip(made, mt_cycle_period(made), fp.niter);
      watching = false;
    } else if (mt_cycle_save_point(made)) {
      sx = x;
      sy = y;
      sz = z;
    }
  }
  return r - fp.level;
}

template <mt_power_map Map>
RUVIDEZ_HD inline float mt_orbit_value(cuvec3f p, const main_functionpars& fp) {
  return mt_orbit < Map, RUVIDEZ_DEVICE_CODE == 0 || RUVIDEZ_DEVICE_CYCLE_SKIP != 0 > (p, fp);
}

RUVIDEZ_HD inline float main_function(cuvec3f p, main_functionpars& fp) {
  return mt_orbit_value<mt_power_map::standard>(p, fp);
}

}  // namespace fractallevelset
}  // namespace ruvidez
