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
#include "levelset/power_map.hpp"
#include "levelset/scalar_ops.hpp"
#include "math/cuvec3f.hpp"
#include "util/host_device.hpp"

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

// The orbit of p under the given power map, read at several iteration
// counts: values[t] is what the loop below leaves after at most targets[t]
// steps (targets increasing), stopping at the first iterate whose norm
// exceeds the bailout radius: that iterate's norm minus level. One orbit
// serves every count, since the loop to a smaller count is a prefix of the
// loop to a larger one. (The angles of the step in which the bailout fires
// are not needed, so they are not computed.)
//
// With SkipCycles the loop watches for an iterate that repeats bit for bit
// (Brent's schedule, power_map.hpp); once one does, the orbit is
// periodic and never escapes (every iterate of its cycle has passed the
// bailout test), so on the way to each count it skips the whole periods
// that fit and makes only the remaining steps: the iterate at each count,
// and so each value, are those of the plain loop.
//
// The vocabulary Ops (float by mt_scalar_ops, double by
// mt_scalar_ops_double) gives the arithmetic; the float field below takes
// the float one.
template <mt_power_map Map, bool SkipCycles, class Ops>
RUVIDEZ_HD inline void mt_orbit_values_of(typename Ops::value px, typename Ops::value py, typename Ops::value pz,
                                          typename Ops::value level, typename Ops::value bailout, const int* targets,
                                          int count, typename Ops::value* values) {
  using V = typename Ops::value;
  V x = px;
  V y = py;
  V z = pz;
  V r = mt_power8_norm<Ops>(x, y, z);
  V sx = x, sy = y, sz = z;  // the iterate of the last save point
  bool watching = SkipCycles;
  int period = 0;  // of a periodic orbit, once found
  int s = 0;
  for (int t = 0; t < count; ++t) {
    const int target = targets[t];
    if (period > 0 && s < target) s += mt_cycle_skip(s, period, target);
    for (; s < target; ++s) {
      if (r > bailout) break;
      const V ox = x, oy = y, oz = z;  // the iterate the step is made from
      mt_power8_step<Map, Ops>(&x, &y, &z, &r, px, py, pz);
      if (!watching) continue;
      const int made = s + 1;
      if (mt_same_iterate<Ops>(x, y, z, ox, oy, oz)) {
        period = 1;
      } else if (mt_same_iterate<Ops>(x, y, z, sx, sy, sz)) {
        period = mt_cycle_period(made);
      } else if (mt_cycle_save_point(made)) {
        sx = x;
        sy = y;
        sz = z;
      }
      if (period > 0) {
        s += mt_cycle_skip(made, period, target);
        watching = false;
      }
    }
    values[t] = r - level;
  }
}

template <mt_power_map Map, bool SkipCycles>
RUVIDEZ_HD inline void mt_orbit_values(cuvec3f p, float level, float bailout, const int* targets, int count,
                                       float* values) {
  mt_orbit_values_of<Map, SkipCycles, mt_scalar_ops>(p.x, p.y, p.z, level, bailout, targets, count, values);
}

// The orbit read at fp.niter alone.
template <mt_power_map Map, bool SkipCycles>
RUVIDEZ_HD inline float mt_orbit(cuvec3f p, const main_functionpars& fp) {
  float value;
  mt_orbit_values<Map, SkipCycles>(p, fp.level, fp.bailout, &fp.niter, 1, &value);
  return value;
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
