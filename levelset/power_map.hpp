// The power-8 map of the level-set function, written once over an operations
// vocabulary, in its two forms: the standard map in spherical coordinates and
// the transcendental-free fast map.
//
// Both give z^8 for an iterate z of norm r; the level-set function then
// steps z <- z^8 + p from the sample point p (kelcufracls_function.hpp,
// fast_power.hpp). The same template serves one point on host and
// device (mt_scalar_ops below) and many points at once in the host engine's
// SIMD lanes, whose vocabularies hold vectors of float lanes (the values of
// every lane are those of the scalar map, operation for operation), and the
// double field (mt_scalar_ops_double, scalar_ops_double.hpp). A
// vocabulary Ops provides:
//   value, mask                  a float or double (or a vector of them) and a comparison result
//   splat(f)                     the constant f
//   add, sub, mul, div, sqrt     single rounded IEEE operations, never fused
//   gt, ge                       ordered comparisons (false when either side is NaN)
//   select(m, a, b)              m ? b : a, lane by lane
//   acos, atan2(y, x), sincos    the devmath functions (math/device_math.hpp)
//   pow8(x)                      devmath's x raised to the power 8
//   quiet_nan()                  the fast map's NaN (a positive quiet NaN)
//   eq                           ordered equality (+0 equals -0; NaN equals nothing)
//   same(a, b)                   a and b have the same bits
//   both(m, n), but_not(m, n)    m and n, m and not n
//
// Standard map: theta = acos(y / r) is measured from the y axis, phi =
// atan2(x, z) lies in the z-x plane, and z^8 = (rho sin 8theta sin 8phi,
// rho cos 8theta, rho sin 8theta cos 8phi) with rho = r^8, the products
// associated as written.
//
// Fast map: with rho_xz^2 = x^2 + z^2, r^8 (cos 8theta + i sin 8theta) =
// (y + i rho_xz)^8 and cos 8phi + i sin 8phi = ((z + i x) / rho_xz)^8, each
// power taken by repeated complex squaring, the second from the square
// ((z^2 - x^2) + 2xz i) / rho_xz^2, so that the azimuth needs no square root.
// Where rho_xz^2 is below the smallest normal float (the y axis, up to
// iterates whose x and z are too small to matter next to the sample point)
// (the smallest normal double, for the double vocabulary)
// the azimuth is 0, as atan2(0, 0) gives it; at the origin (and on a NaN
// iterate) the polar angle is undefined and z^8 is NaN, as with the standard
// map. One division and one square root a step. Its values differ from the
// standard map's by rounding, which the fractal amplifies.
//
// Two exact shortcuts belong to the map (docs/exact_shortcuts.md gives the
// arguments in full):
//   - cycle skip: a step depends only on the iterate and the fixed sample
//     point, so once an iterate repeats bit for bit the orbit repeats it
//     forever, and whole periods can be skipped without changing a bit of
//     any later iterate. Brent's schedule finds the repeat with one saved
//     iterate and one comparison a step (mt_cycle_*, mt_same_iterate);
//   - mirror watch: the orbit of (-x, y, z) is that of (x, y, z) with every x
//     negated, bit for bit, unless an iterate from which a step is made has
//     x == 0 without z > 0 (mt_mirror_breaks), where both orbits would take
//     the azimuth +pi and part.
#pragma once

#include "levelset/scalar_ops.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// |(x, y, z)| as cuvec3f_norm forms it: sqrt((x*x + y*y) + z*z).
template <class Ops>
RUVIDEZ_HD inline typename Ops::value mt_power8_norm(typename Ops::value x, typename Ops::value y,
                                                     typename Ops::value z) {
  return Ops::sqrt(Ops::add(Ops::add(Ops::mul(x, x), Ops::mul(y, y)), Ops::mul(z, z)));
}

// z^8 of the standard map for the iterate (x, y, z) of norm r.
template <class Ops>
RUVIDEZ_HD inline void mt_power8_standard(typename Ops::value x, typename Ops::value y, typename Ops::value z,
                                          typename Ops::value r, typename Ops::value* qx, typename Ops::value* qy,
                                          typename Ops::value* qz) {
  using V = typename Ops::value;
  const V eight = Ops::splat(8.0f);
  const V theta = Ops::acos(Ops::div(y, r));
  const V phi = Ops::atan2(x, z);
  const V rho = Ops::pow8(r);
  V sin_theta, cos_theta, sin_phi, cos_phi;
  Ops::sincos(Ops::mul(eight, theta), &sin_theta, &cos_theta);
  Ops::sincos(Ops::mul(eight, phi), &sin_phi, &cos_phi);
  const V rs = Ops::mul(rho, sin_theta);
  *qx = Ops::mul(rs, sin_phi);
  *qy = Ops::mul(rho, cos_theta);
  *qz = Ops::mul(rs, cos_phi);
}

// The smallest normal number of a vocabulary's scalars, below which the
// fast map puts the azimuth at 0: the float one here, the double one for the
// double vocabulary (scalar_ops_double.hpp).
template <class Ops>
struct mt_map_constants {
  static constexpr float smallest_normal = 0x1p-126f;
};

// z^8 of the fast map for the iterate (x, y, z) of norm r.
template <class Ops>
RUVIDEZ_HD inline void mt_power8_fast(typename Ops::value x, typename Ops::value y, typename Ops::value z,
                                      typename Ops::value r, typename Ops::value* qx, typename Ops::value* qy,
                                      typename Ops::value* qz) {
  using V = typename Ops::value;
  const V zero = Ops::splat(0.0f);
  const V one = Ops::splat(1.0f);
  const V two = Ops::splat(2.0f);
  const V xx = Ops::mul(x, x);
  const V zz = Ops::mul(z, z);
  const V rho2 = Ops::add(xx, zz);  // rho_xz^2
  const typename Ops::mask off_axis = Ops::ge(rho2, Ops::splat(mt_map_constants<Ops>::smallest_normal));
  const V inv = Ops::div(one, rho2);
  V cr = Ops::select(off_axis, one, Ops::mul(Ops::sub(zz, xx), inv));                // cos 2phi
  V ci = Ops::select(off_axis, zero, Ops::mul(Ops::mul(Ops::mul(two, z), x), inv));  // sin 2phi
  V ar = y;
  V ai = Ops::sqrt(rho2);
  for (int k = 0; k < 3; ++k) {
    const V t = Ops::sub(Ops::mul(ar, ar), Ops::mul(ai, ai));
    ai = Ops::mul(Ops::mul(two, ar), ai);
    ar = t;
  }
  for (int k = 0; k < 2; ++k) {
    const V t = Ops::sub(Ops::mul(cr, cr), Ops::mul(ci, ci));
    ci = Ops::mul(Ops::mul(two, cr), ci);
    cr = t;
  }
  const typename Ops::mask defined = Ops::gt(r, zero);
  const V nan = Ops::quiet_nan();
  *qx = Ops::select(defined, nan, Ops::mul(ai, ci));
  *qy = Ops::select(defined, nan, ar);
  *qz = Ops::select(defined, nan, Ops::mul(ai, cr));
}

// Which of the two maps a pass or an evaluator uses.
enum class mt_power_map { standard, fast };

// One step of the orbit of p: z <- z^8 + p with the given map, and r <- |z|.
template <mt_power_map Map, class Ops>
RUVIDEZ_HD inline void mt_power8_step(typename Ops::value* x, typename Ops::value* y, typename Ops::value* z,
                                      typename Ops::value* r, typename Ops::value px, typename Ops::value py,
                                      typename Ops::value pz) {
  typename Ops::value qx, qy, qz;
  if (Map == mt_power_map::fast) {
    mt_power8_fast<Ops>(*x, *y, *z, *r, &qx, &qy, &qz);
  } else {
    mt_power8_standard<Ops>(*x, *y, *z, *r, &qx, &qy, &qz);
  }
  *x = Ops::add(qx, px);
  *y = Ops::add(qy, py);
  *z = Ops::add(qz, pz);
  *r = mt_power8_norm<Ops>(*x, *y, *z);
}

// Brent's schedule for the cycle skip. An orbit counts its steps s (s = 0:
// the sample point itself) and keeps one saved iterate, that of its last
// save point: s = 0 and every power of two. After each step it compares the
// new iterate with the saved one before it saves: equal bits after s steps
// mean the period divides s minus the save point, and the orbit is then
// periodic from there on. A cycle of period L entered after m steps is found
// within 2 max(m, L) + L steps. The new iterate is also compared with the one
// the step was made from: a fixed point, the commonest cycle, is then found
// at its first repeat, with period 1.
RUVIDEZ_HD inline bool mt_cycle_save_point(int steps) { return (steps & (steps - 1)) == 0; }

// The period found by an equal iterate after `steps` >= 1 steps: steps minus
// its save point, the largest power of two below it (0 for steps == 1).
RUVIDEZ_HD inline int mt_cycle_period(int steps) {
  if (steps <= 1) return steps;
  int mark = 1;
  while (mark < steps - mark) mark *= 2;
  return steps - mark;
}

// The steps a periodic orbit at `steps` skips on its way to `target` steps:
// the whole periods that fit. The orbit then makes the remaining
// (target - steps) mod period steps and stands where the plain map would.
RUVIDEZ_HD inline int mt_cycle_skip(int steps, int period, int target) { return (target - steps) / period * period; }

// True where the iterate (x, y, z) equals the saved one (sx, sy, sz) bit for bit.
template <class Ops>
RUVIDEZ_HD inline typename Ops::mask mt_same_iterate(typename Ops::value x, typename Ops::value y,
                                                     typename Ops::value z, typename Ops::value sx,
                                                     typename Ops::value sy, typename Ops::value sz) {
  return Ops::both(Ops::both(Ops::same(x, sx), Ops::same(y, sy)), Ops::same(z, sz));
}

// True where a step from the iterate (x, y, z) may part the orbit from its
// mirror image's: x is +0 or -0 and z is not above 0.
template <class Ops>
RUVIDEZ_HD inline typename Ops::mask mt_mirror_breaks(typename Ops::value x, typename Ops::value z) {
  const typename Ops::value zero = Ops::splat(0.0f);
  return Ops::but_not(Ops::eq(x, zero), Ops::gt(z, zero));
}

}  // namespace fractallevelset
}  // namespace ruvidez
