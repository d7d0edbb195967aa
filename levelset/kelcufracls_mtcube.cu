// Self-checks of the marching cell: the orientation of its 24 tetrahedra and
// the triangulation of nine fixed value patterns. The printed lines are
// compared against by users; keep their format.
#include <cstdio>

#include "levelset/kelcufracls_mtcube.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace fractallevelset {

void test_tetorientation() {
  mtcube cube;
  cube.corner0 = cuvec3f(0.0f, 0.0f, 0.0f);
  cube.corner1 = cuvec3f(1.0f, 1.0f, 1.0f);
  for (int i = 0; i < 15; ++i) {
    const cuvec3f p = cube.get_point(i);
    util::print_message("vertex %d: (%1.3f %1.3f %1.3f)\n", i, p.x, p.y, p.z);
  }
  float total = 0.0f;
  for (int k = 0; k < 24; ++k) {
    tetrahedron t = cube.get_tetrahedron(k);
    total = total + t.volume();
    util::print_message("tet %d: volume: %1.3f, vsign %d\n", k, t.volume(), t.volume_sign());
  }
  util::print_message("total volume = %1.3f\n", total);
}

void test_mtcube_triangulation() {
  struct pattern {
    float corner, face, centre;
  };
  const pattern patterns[] = {{0.0f, 0.0f, 0.0f},  {1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, 1.0f},
                              {1.0f, 1.0f, 0.1f},  {1.0f, 1.0f, -0.1f}, {1.0f, 1.0f, -0.25f},
                              {1.0f, 1.0f, -0.5f}, {0.0f, 0.0f, 1.0f},  {1.0f, -1.0f, -1.0f}};
  mtcube cube;
  cube.corner0 = cuvec3f(-0.5f, -0.5f, -0.5f);
  cube.corner1 = cuvec3f(0.5f, 0.5f, 0.5f);
  for (const pattern& p : patterns) {
    for (int i = 0; i < 8; ++i) cube.fvals[i] = p.corner;
    cube.fvals[8] = p.centre;
    for (int i = 9; i < 15; ++i) cube.fvals[i] = p.face;
    const int count = cube.count_triangles();
    const float area = cube.count_triarea();
    util::print_message("Cube (%1.3f, %1.3f, %1.3f): %d tris, %1.3f area\n", p.corner, p.face, p.centre, count, area);
  }
}

}  // namespace fractallevelset
}  // namespace ruvidez
