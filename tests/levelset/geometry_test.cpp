// Triangles (normal, area) and tetrahedra (signed volume and its sign).
#include <gtest/gtest.h>

#include "levelset/kelcufracls_tetrahedron.hpp"

namespace {

using ruvidez::cuvec3f;
using ruvidez::fractallevelset::tetrahedron;
using ruvidez::fractallevelset::tetrahedron_feinds;
using ruvidez::fractallevelset::triangle;

// The order of the arguments is the vertex order, which decides the direction of the normal.
triangle make_triangle(cuvec3f a, cuvec3f b, cuvec3f c) {
  triangle t;
  t.p[0] = a;
  t.p[1] = b;
  t.p[2] = c;
  return t;
}

// Compares by component with ==, under which -0 equals 0, so the sign of a zero left by a cross
// product does not matter.
void expect_vec(const cuvec3f& got, const cuvec3f& want, const char* what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.z, want.z) << what;
}

TEST(Triangle, NormalFollowsTheVertexOrderAndAreaIsHalfTheCrossProduct) {
  struct triangle_case {
    const char* what;
    triangle t;
    cuvec3f normal;
    float area;
  };
  const cuvec3f o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
  // Exchanging two vertices flips the normal and keeps the area. Scaled by two, the cross product
  // is (0,0,4): the area is half of that, 2, while the normal still has length one. Where the
  // cross product is zero the normal must be zero too, not the NaN that dividing by a zero length
  // would give.
  const triangle_case cases[] = {
      {"unit right triangle", make_triangle(o, x, y), {0, 0, 1}, 0.5f},
      {"first two exchanged", make_triangle(x, o, y), {0, 0, -1}, 0.5f},
      {"last two exchanged", make_triangle(o, y, x), {0, 0, -1}, 0.5f},
      {"scaled by two", make_triangle(o, {2, 0, 0}, {0, 2, 0}), {0, 0, 1}, 2.0f},
      {"two equal vertices", make_triangle(o, x, x), {0, 0, 0}, 0.0f},
      {"collinear", make_triangle(o, {1, 1, 1}, {2, 2, 2}), {0, 0, 0}, 0.0f},
      {"default constructed", triangle(), {0, 0, 0}, 0.0f},
  };
  for (const triangle_case& c : cases) {
    expect_vec(c.t.normal(), c.normal, c.what);
    EXPECT_EQ(c.t.area(), c.area) << c.what;
  }
}

TEST(Tetrahedron, SignedVolumeIsTheTripleProductTimesOneSixth) {
  tetrahedron t;
  t.p[0] = cuvec3f(0, 0, 0);
  t.p[1] = cuvec3f(1, 0, 0);
  t.p[2] = cuvec3f(0, 1, 0);
  t.p[3] = cuvec3f(0, 0, 1);
  EXPECT_EQ(t.volume(), 0.16666667f);
  EXPECT_EQ(t.volume_sign(), 1);
  // Exchanging two vertices reverses the orientation, so only the sign of the volume changes.
  std::swap(t.p[1], t.p[2]);
  EXPECT_EQ(t.volume(), -0.16666667f);
  EXPECT_EQ(t.volume_sign(), -1);
  // All four points now have z = 0, so the triple product is exactly zero and needs no tolerance.
  t.p[3] = cuvec3f(0.3f, 0.6f, 0.0f);  // coplanar
  EXPECT_EQ(t.volume(), 0.0f);
  EXPECT_EQ(t.volume_sign(), 0);
  // A default tetrahedron must count as degenerate, with volume and sign both zero.
  tetrahedron d;
  EXPECT_EQ(d.volume(), 0.0f);
  EXPECT_EQ(d.volume_sign(), 0);
}

TEST(TetrahedronValues, DefaultIsAllZero) {
  // Nothing is assigned after construction, so the zeros must come from the constructor.
  const tetrahedron_feinds fe;
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(fe.inds[m], 0);
    EXPECT_EQ(fe.vals[m], 0.0f);
  }
}

}  // namespace
