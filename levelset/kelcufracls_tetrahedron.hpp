// Geometry records of the marching-tetrahedra core, on host and device.
//
// triangle: three vertices whose order carries the orientation; the normal is
// (p1 - p0) x (p2 - p0) by the right-hand rule.
// tetrahedron: four vertices; positively oriented when p3 lies on the side
// the normal of (p0, p1, p2) points to, which gives it positive volume.
// tetrahedron_feinds: the level-set values at a tetrahedron's four vertices
// and the indices of those vertices among the cell's 15 points.
#pragma once

#include "levelset/kelcufracls_misc.hpp"
#include "math/cuvec3f.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

struct triangle {
  cuvec3f p[3];

  RUVIDEZ_HD triangle() {}

  RUVIDEZ_HD cuvec3f normal() const {
    const cuvec3f e1 = p[1] - p[0];
    const cuvec3f e2 = p[2] - p[0];
    return cuvec3f_normalize(cuvec3f_cross(e1, e2));
  }

  RUVIDEZ_HD float area() const {
    const cuvec3f e1 = p[1] - p[0];
    const cuvec3f e2 = p[2] - p[0];
    return cuvec3f_norm(cuvec3f_cross(e1, e2)) * 0.5f;
  }
};

struct tetrahedron {
  cuvec3f p[4];

  RUVIDEZ_HD tetrahedron() {}

  // Signed volume: the triple product times the float nearest 1/6 (0x3E2AAAAB),
  // a multiplication, not a division by 6.
  RUVIDEZ_HD float volume() {
    const cuvec3f e1 = p[1] - p[0];
    const cuvec3f e2 = p[2] - p[0];
    const cuvec3f e3 = p[3] - p[0];
    return cuvec3f_dot(e3, cuvec3f_cross(e1, e2)) * 0.16666667f;
  }

  RUVIDEZ_HD int volume_sign() { return isignf(volume()); }
};

struct tetrahedron_feinds {
  int inds[4];
  float vals[4];

  RUVIDEZ_HD tetrahedron_feinds() : inds{0, 0, 0, 0}, vals{0.0f, 0.0f, 0.0f, 0.0f} {}
};

}  // namespace fractallevelset
}  // namespace ruvidez
