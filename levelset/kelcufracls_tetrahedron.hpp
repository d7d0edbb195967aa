// Geometry records of the marching-tetrahedra core, on host and device.
//
// triangle: three vertices whose order carries the orientation; the normal is
// (p1 - p0) x (p2 - p0) by the right-hand rule.
// tetrahedron: four vertices; positively oriented when p3 lies on the side
// the normal of (p0, p1, p2) points to, which gives it positive volume.
// tetrahedron_feinds: the level-set values at a tetrahedron's four vertices
// and the indices of those vertices among the cell's 15 points.
//
// Each is written once over the mesher's scalar R (float, or double for the
// double field's passes): mt_geometry<R> names R's vector and the few
// operations the records need. The float records are the float geometry as
// it always was, operation for operation; the double ones round every
// product and sum on its own on the device too (math/unfused.hpp) and take
// the length as a double square root (cuvec3_norm is exact to single
// precision only).
#pragma once

#include <cmath>

#include "levelset/kelcufracls_misc.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3f.hpp"
#include "math/unfused.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

template <class R>
struct mt_geometry;

template <>
struct mt_geometry<float> {
  using vec = cuvec3f;
  RUVIDEZ_HD static vec cross(const vec& a, const vec& b) { return cuvec3f_cross(a, b); }
  RUVIDEZ_HD static float dot(const vec& a, const vec& b) { return cuvec3f_dot(a, b); }
  RUVIDEZ_HD static float norm(const vec& a) { return cuvec3f_norm(a); }
  RUVIDEZ_HD static vec normalize(const vec& a) { return cuvec3f_normalize(a); }
  static constexpr float sixth = 0.16666667f;  // the float nearest 1/6 (0x3E2AAAAB)
};

template <>
struct mt_geometry<double> {
  using vec = cuvec3;
  RUVIDEZ_HD static double mul(double a, double b) { return unfused::mul(a, b); }
  RUVIDEZ_HD static double sub(double a, double b) { return unfused::add(a, -b); }
  RUVIDEZ_HD static vec cross(const vec& a, const vec& b) {
    return vec(sub(mul(a.y, b.z), mul(a.z, b.y)), sub(mul(a.z, b.x), mul(a.x, b.z)), sub(mul(a.x, b.y), mul(a.y, b.x)));
  }
  RUVIDEZ_HD static double dot(const vec& a, const vec& b) {
    return unfused::add(unfused::add(mul(a.x, b.x), mul(a.y, b.y)), mul(a.z, b.z));
  }
  RUVIDEZ_HD static double norm(const vec& a) { return ::sqrt(dot(a, a)); }
  RUVIDEZ_HD static vec normalize(const vec& a) {
    const double n = norm(a);
    if (n > 0.0) return vec(a.x / n, a.y / n, a.z / n);
    return vec();
  }
  static constexpr double sixth = 1.0 / 6.0;
};

template <class R>
struct triangle_of {
  using vec = typename mt_geometry<R>::vec;
  vec p[3];

  RUVIDEZ_HD triangle_of() {}

  RUVIDEZ_HD vec normal() const {
    const vec e1 = p[1] - p[0];
    const vec e2 = p[2] - p[0];
    return mt_geometry<R>::normalize(mt_geometry<R>::cross(e1, e2));
  }

  RUVIDEZ_HD R area() const {
    const vec e1 = p[1] - p[0];
    const vec e2 = p[2] - p[0];
    return mt_geometry<R>::norm(mt_geometry<R>::cross(e1, e2)) * R(0.5);
  }
};

template <class R>
struct tetrahedron_of {
  using vec = typename mt_geometry<R>::vec;
  vec p[4];

  RUVIDEZ_HD tetrahedron_of() {}

  // Signed volume: the triple product times the R nearest 1/6, a
  // multiplication, not a division by 6.
  RUVIDEZ_HD R volume() {
    const vec e1 = p[1] - p[0];
    const vec e2 = p[2] - p[0];
    const vec e3 = p[3] - p[0];
    return mt_geometry<R>::dot(e3, mt_geometry<R>::cross(e1, e2)) * mt_geometry<R>::sixth;
  }

  RUVIDEZ_HD int volume_sign() { return isignf(volume()); }
};

template <class R>
struct tetrahedron_feinds_of {
  int inds[4];
  R vals[4];

  RUVIDEZ_HD tetrahedron_feinds_of() : inds{0, 0, 0, 0}, vals{R(0), R(0), R(0), R(0)} {}
};

using triangle = triangle_of<float>;
using tetrahedron = tetrahedron_of<float>;
using tetrahedron_feinds = tetrahedron_feinds_of<float>;

}  // namespace fractallevelset
}  // namespace ruvidez
