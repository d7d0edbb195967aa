// The marching cell (points, tetrahedra, value lookup) and the triangle
// extraction (classes, orientation, buffer layout), with the cell's self-check reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "levelset/kelcufracls_mtcube.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

// Sets only the two corners, and they need not be ordered: a corner1 below corner0 on some axis
// gives a mirrored cell, which the mirroring test relies on.
mtcube cube_between(cuvec3f a, cuvec3f b) {
  mtcube c;
  c.corner0 = a;
  c.corner1 = b;
  return c;
}

// Exact comparison without a tolerance. Being a float comparison, it takes -0.0 and 0.0 as equal
// and a NaN as unequal to itself.
bool same(const cuvec3f& a, const cuvec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(MarchingCell, DefaultCellIsAllZero) {
  const mtcube c;
  for (int i = 0; i < 15; ++i) {
    EXPECT_TRUE(same(c.get_point(i), cuvec3f()));
    EXPECT_EQ(c.fvals[i], 0.0f);
  }
}

TEST(MarchingCell, PointsAreCornersCentreAndFaceCentres) {
  const mtcube c = cube_between({-1, -1, -1}, {1, 1, 1});
  EXPECT_TRUE(same(c.get_point(8), cuvec3f(0, 0, 0)));
  EXPECT_TRUE(same(c.get_point(12), cuvec3f(1, 0, 0)));
  const mtcube u = cube_between({0, 0, 0}, {1, 1, 1});
  // The numbering that the other tests rely on: 0 to 3 run round the z = 0 face, 4 to 7 lie above
  // them in the same order, 8 is the centre, then come the face centres in pairs, low side first,
  // for y, x and z.
  const cuvec3f expected[15] = {{0, 0, 0},     {1, 0, 0},     {1, 1, 0},     {0, 1, 0},       {0, 0, 1},
                                {1, 0, 1},     {1, 1, 1},     {0, 1, 1},     {.5f, .5f, .5f}, {.5f, 0, .5f},
                                {.5f, 1, .5f}, {0, .5f, .5f}, {1, .5f, .5f}, {.5f, .5f, 0},   {.5f, .5f, 1}};
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(same(u.get_point(i), expected[i])) << "point " << i;
  // An index outside 0 to 14 gives the zero point instead of reading past a table.
  for (int i : {-1, 15, 100}) EXPECT_TRUE(same(u.get_point(i), cuvec3f())) << "point " << i;
}

TEST(MarchingCell, TheTwentyFourTetrahedraArePositiveAndFillTheCell) {
  mtcube u = cube_between({0, 0, 0}, {1, 1, 1});
  // The expected value is 1/24 as a float. Equal positive volumes that add up to the unit cell are
  // what the test's name calls filling it.
  for (int k = 0; k < 24; ++k) EXPECT_EQ(u.get_tetrahedron(k).volume(), 0.041666668f) << "tetrahedron " << k;
  // A number outside 0 to 23 gives a tetrahedron with all four points at zero, and so no volume.
  for (int k : {-1, 24}) {
    tetrahedron t = u.get_tetrahedron(k);
    EXPECT_EQ(t.volume(), 0.0f);
    for (const cuvec3f& p : t.p) EXPECT_TRUE(same(p, cuvec3f()));
  }
}

TEST(MarchingCell, MirroringAnOddNumberOfAxesFlipsEveryTetrahedron) {
  struct mirror_case {
    cuvec3f a, b;
    int sign;
  };
  // The sign is -1 to the power of the reversed axes: {2,0,0} to {0,1,3} reverses x alone and
  // gives -1, {2,1,0} to {0,0,3} reverses x and y and gives 1, and reversing all three gives -1
  // again.
  const mirror_case cases[] = {
      {{0, 0, 0}, {2, 1, 3}, 1},  {{2, 0, 0}, {0, 1, 3}, -1}, {{0, 1, 0}, {2, 0, 3}, -1},
      {{0, 0, 3}, {2, 1, 0}, -1}, {{2, 1, 0}, {0, 0, 3}, 1},  {{2, 1, 3}, {0, 0, 0}, -1},
  };
  for (const mirror_case& c : cases) {
    mtcube cube = cube_between(c.a, c.b);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(cube.get_tetrahedron(k).volume_sign(), c.sign) << "tetrahedron " << k;
  }
}

TEST(MarchingCell, ValueLookupFollowsTheTetrahedronTable) {
  mtcube c;
  // Each value names its point, so a wrong lookup shows up: tetrahedron 5 uses points 8, 10, 3 and
  // 7 and must return 18, 20, 13 and 17.
  for (int i = 0; i < 15; ++i) c.fvals[i] = 10.0f + static_cast<float>(i);
  const tetrahedron_feinds fe = c.get_feinds(5);
  const int inds[4] = {8, 10, 3, 7};
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(fe.inds[m], inds[m]);
    EXPECT_EQ(fe.vals[m], c.fvals[inds[m]]);
  }
  // Out of range, all four indices fall back to 0, so the values are those of point 0, here 10,
  // and not zeros.
  for (int k : {-1, 24}) {
    const tetrahedron_feinds out = c.get_feinds(k);
    for (int m = 0; m < 4; ++m) {
      EXPECT_EQ(out.inds[m], 0);
      EXPECT_EQ(out.vals[m], c.fvals[0]);
    }
  }
}

TEST(MarchingCell, EvaluationSamplesEveryPointAndLeavesTheCorners) {
  mtcube c = cube_between({0.1f, 0.2f, 0.3f}, {0.4f, 0.6f, 0.9f});
  main_functionpars fp{0, 1.0f, 10.0f};
  c.eval_function(fp);
  // Exact equality holds only if the cell evaluates the function at the very coordinates that
  // get_point returns, with no second way of computing them.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(c.fvals[i], main_function(c.get_point(i), fp)) << "point " << i;
  EXPECT_TRUE(same(c.corner0, cuvec3f(0.1f, 0.2f, 0.3f)));
}

// The reference tetrahedron of the extraction cases: positively oriented.
tetrahedron unit_tetrahedron() {
  tetrahedron t;
  t.p[0] = cuvec3f(0, 0, 0);
  t.p[1] = cuvec3f(1, 0, 0);
  t.p[2] = cuvec3f(0, 1, 0);
  t.p[3] = cuvec3f(0, 0, 1);
  return t;
}

// Fills in only vals. The extraction tests pass the vertex positions separately as a tetrahedron,
// so inds is left unset here.
tetrahedron_feinds values(float a, float b, float c, float d) {
  tetrahedron_feinds fe;
  fe.vals[0] = a;
  fe.vals[1] = b;
  fe.vals[2] = c;
  fe.vals[3] = d;
  return fe;
}

// The three corners in the order the extraction must give them. That order fixes the side the
// triangle faces, so a rotation of the corners also fails.
struct tri3 {
  cuvec3f a, b, c;
};

TEST(TriangleExtraction, EachClassGivesItsTrianglesInOrder) {
  struct extraction_case {
    float f[4];
    int count;
    tri3 t1, t2;
  };
  // Written out because the comparison is exact. The value of third is one float step below the
  // float nearest to 1/3: it is what 1 - 0.66666669 gives.
  const float third = 0.33333331f, two_thirds = 0.66666669f;
  // A cut divides its edge in proportion to the values: -1 against 3 lies at 1/(1+3) = 0.25 from
  // the negative end, and -2 at vertex 1 against 1 at vertex 2 gives (1/3, 2/3, 0). Where three
  // values are 0, the triangle is the face through those vertices. In {-1, 0, 1, 1} two cuts fall
  // on vertex 1, so the second triangle collapses but still counts.
  const extraction_case cases[] = {
      {{-1, 1, 1, 1}, 1, {{.5f, 0, 0}, {0, .5f, 0}, {0, 0, .5f}}, {}},
      {{1, -1, -1, -1}, 1, {{0, .5f, 0}, {.5f, 0, 0}, {0, 0, .5f}}, {}},
      {{-1, 3, 3, 3}, 1, {{.25f, 0, 0}, {0, .25f, 0}, {0, 0, .25f}}, {}},
      {{2, -2, 1, 1}, 1, {{third, two_thirds, 0}, {.5f, 0, 0}, {third, 0, two_thirds}}, {}},
      {{-1, -1, 1, 1}, 2, {{0, .5f, 0}, {0, 0, .5f}, {.5f, 0, .5f}}, {{.5f, .5f, 0}, {0, .5f, 0}, {.5f, 0, .5f}}},
      {{1, 1, -1, -1}, 2, {{0, 0, .5f}, {0, .5f, 0}, {.5f, 0, .5f}}, {{0, .5f, 0}, {.5f, .5f, 0}, {.5f, 0, .5f}}},
      {{-1, 1, -1, 1}, 2, {{.5f, 0, 0}, {0, .5f, .5f}, {0, 0, .5f}}, {{.5f, .5f, 0}, {0, .5f, .5f}, {.5f, 0, 0}}},
      {{-1, 1, 1, -1}, 2, {{.5f, 0, 0}, {0, .5f, 0}, {.5f, 0, .5f}}, {{.5f, 0, .5f}, {0, .5f, 0}, {0, .5f, .5f}}},
      {{0, 0, 0, 1}, 1, {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {}},
      {{0, 0, 0, -1}, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}},
      {{1, 0, 0, 0}, 1, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {}},
      {{-1, 0, 0, 0}, 1, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {}},
      {{0, 1, 0, 0}, 1, {{0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, {}},
      {{0, 0, -1, 0}, 1, {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}, {}},
      {{-1, 0, 1, 1}, 2, {{0, .5f, 0}, {0, 0, .5f}, {1, 0, 0}}, {{1, 0, 0}, {0, .5f, 0}, {1, 0, 0}}},
      {{0, -1, -1, 1}, 0, {}, {}},
      {{0, 0, 0, 0}, 0, {}, {}},
      {{1, 2, 3, 4}, 0, {}, {}},
      {{-1, -2, -3, -4}, 0, {}, {}},
  };
  const tetrahedron tet = unit_tetrahedron();
  for (const extraction_case& c : cases) {
    const tetrahedron_feinds fe = values(c.f[0], c.f[1], c.f[2], c.f[3]);
    triangle t1, t2;
    // A value no cut of this tetrahedron can have, so a triangle written despite a count of 0 is
    // noticed.
    const cuvec3f sentinel(7, 7, 7);
    t1.p[0] = t1.p[1] = t1.p[2] = sentinel;
    t2.p[0] = t2.p[1] = t2.p[2] = sentinel;
    const std::string what = "values " + std::to_string(c.f[0]) + " " + std::to_string(c.f[1]) + " " +
                             std::to_string(c.f[2]) + " " + std::to_string(c.f[3]);
    EXPECT_EQ(mt_find_triangles(tet, fe, t1, t2), c.count) << what;
    // The counting function sees the values alone, without positions, and must still reach the
    // same number.
    EXPECT_EQ(mt_count_triangles(fe), c.count) << what;
    if (c.count == 0) {
      for (int v = 0; v < 3; ++v) EXPECT_TRUE(same(t1.p[v], sentinel) && same(t2.p[v], sentinel)) << what;
    }
    if (c.count >= 1) {
      EXPECT_TRUE(same(t1.p[0], c.t1.a) && same(t1.p[1], c.t1.b) && same(t1.p[2], c.t1.c)) << what;
    }
    if (c.count == 2) {
      EXPECT_TRUE(same(t2.p[0], c.t2.a) && same(t2.p[1], c.t2.b) && same(t2.p[2], c.t2.c)) << what;
    }
  }
}

TEST(TriangleExtraction, AreasOfTheReferenceCases) {
  const tetrahedron tet = unit_tetrahedron();
  triangle t1, t2;
  ASSERT_EQ(mt_find_triangles(tet, values(-1, 1, 1, 1), t1, t2), 1);
  // An equilateral triangle with side √0.5, so its area is √3/4 · 0.5. Its normal has three equal
  // positive components and points away from vertex 0, the one with the negative value.
  EXPECT_EQ(t1.area(), 0.21650635f);
  const cuvec3f n = t1.normal();
  EXPECT_GT(n.x, 0.0f);
  EXPECT_EQ(n.x, n.y);
  EXPECT_EQ(n.y, n.z);
  ASSERT_EQ(mt_find_triangles(tet, values(-1, -1, 1, 1), t1, t2), 2);
  // Both halves of the quadrilateral have the area √2/8.
  EXPECT_EQ(t1.area(), 0.17677669f);
  EXPECT_EQ(t2.area(), 0.17677669f);
  ASSERT_EQ(mt_find_triangles(tet, values(-1, 0, 1, 1), t1, t2), 2);
  EXPECT_EQ(t1.area(), 0.375f);
  // This triangle has vertex 1 twice and no area, yet it is counted. Dropping it in the extraction
  // alone would break the agreement with the count.
  EXPECT_EQ(t2.area(), 0.0f);
}

TEST(TriangleExtraction, CountAgreesWithTheTrianglesForEverySignPattern) {
  const float choices[5] = {-1.5f, -0.0f, 0.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  const tetrahedron tet = unit_tetrahedron();
  // The four base-5 digits of code choose the four values, so 5^4 = 625 codes cover every
  // combination. Code 7 has the digits 2, 1, 0, 0, lowest first, and gives 0.0, -0.0, -1.5, -1.5.
  for (int code = 0; code < 625; ++code) {
    int c = code;
    float f[4];
    for (float& v : f) {
      v = choices[c % 5];
      c /= 5;
    }
    triangle t1, t2;
    const tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
    // A buffer sized by the counts and filled by the extraction needs the two to agree for every
    // input, signed zeros and NaN included.
    EXPECT_EQ(mt_count_triangles(fe), mt_find_triangles(tet, fe, t1, t2)) << "pattern " << code;
  }
}

// A NaN value counts as 0: its cut is its own vertex, as for an exact 0, so
// finite points never give a non-finite vertex, and NaN and 0 give the same triangles.
TEST(TriangleExtraction, NaNValuesCutAtTheirVertexLikeZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float choices[5] = {-1.5f, 0.0f, 0.25f, 2.0f, nan};
  const tetrahedron tet = unit_tetrahedron();
  int with_nan = 0;
  for (int code = 0; code < 625; ++code) {
    int c = code;
    float f[4];
    float zeroed[4];
    for (int m = 0; m < 4; ++m) {
      f[m] = choices[c % 5];
      // The twin pattern: the same values with each NaN replaced by 0. Both must give the same
      // number of triangles with the same vertices.
      zeroed[m] = std::isnan(f[m]) ? 0.0f : f[m];
      c /= 5;
    }
    triangle t[2], z[2];
    const int n = mt_find_triangles(tet, values(f[0], f[1], f[2], f[3]), t[0], t[1]);
    ASSERT_EQ(mt_find_triangles(tet, values(zeroed[0], zeroed[1], zeroed[2], zeroed[3]), z[0], z[1]), n);
    for (int i = 0; i < n; ++i) {
      for (int v = 0; v < 3; ++v) {
        EXPECT_TRUE(std::isfinite(t[i].p[v].x) && std::isfinite(t[i].p[v].y) && std::isfinite(t[i].p[v].z))
            << "pattern " << code;
        EXPECT_TRUE(same(t[i].p[v], z[i].p[v])) << "pattern " << code;
      }
    }
    // Adds 1 for a pattern that has a NaN and still gives a triangle. The final check on this
    // number keeps the test from passing merely because NaN patterns gave nothing.
    with_nan += n > 0 && (std::isnan(f[0]) || std::isnan(f[1]) || std::isnan(f[2]) || std::isnan(f[3]));
  }
  EXPECT_GT(with_nan, 50);
}

TEST(TriangleExtraction, CutTrianglesFaceIncreasingValues) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const tetrahedron tet = unit_tetrahedron();
  int checked = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const tetrahedron_feinds fe = values(value(rng), value(rng), value(rng), value(rng));
    triangle t[2];
    const int n = mt_find_triangles(tet, fe, t[0], t[1]);
    // The linear interpolant on the reference tetrahedron has this gradient.
    const cuvec3f grad(fe.vals[1] - fe.vals[0], fe.vals[2] - fe.vals[0], fe.vals[3] - fe.vals[0]);
    for (int i = 0; i < n; ++i) {
      // The normal of a sliver is mostly rounding error, so its direction says nothing.
      if (t[i].area() < 1e-6f) continue;
      // A positive dot product means that the triangle faces the side where the values grow,
      // whichever vertices are negative.
      EXPECT_GT(ruvidez::cuvec3f_dot(t[i].normal(), grad), 0.0f) << "trial " << trial;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(TriangleExtraction, CellBufferHoldsTheTrianglesInTetrahedronOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  mtcube cube = cube_between({0.5f, -1.0f, 2.0f}, {1.0f, -0.25f, 2.5f});
  // The buffer's cut points are computed from the other end of some edges:
  // the same points up to rounding in the last bits of the coordinates (at most 2.5).
  const float rounding = 4 * std::numeric_limits<float>::epsilon() * 2.5f;
  for (int trial = 0; trial < 20; ++trial) {
    for (float& f : cube.fvals) f = value(rng);
    const int count = cube.count_triangles();
    // Eighteen guard floats in front, room for 48 triangles of nine floats (two from each of 24
    // tetrahedra), and nine guard floats behind, so even a full cell leaves some guards to check.
    std::vector<float> buf(18 + 9 * 48 + 9, -123.0f);
    long offset = 18;
    // The offset is passed by reference, counts floats rather than triangles, and is moved past
    // what was written: 30 triangles take it from 18 to 288.
    cube.fill_trianglebuffer(buf.data(), offset);
    ASSERT_EQ(offset, 18 + 9L * count);
    for (int i = 0; i < 18; ++i) ASSERT_EQ(buf[i], -123.0f);
    for (size_t i = static_cast<size_t>(offset); i < buf.size(); ++i) ASSERT_EQ(buf[i], -123.0f);
    // Rebuild the same sequence tetrahedron by tetrahedron, and its area.
    std::vector<float> expected;
    float area = 0.0f;
    triangle t1, t2;
    for (int k = 0; k < 24; ++k) {
      const int n = mt_find_triangles(cube.get_tetrahedron(k), cube.get_feinds(k), t1, t2);
      for (int i = 0; i < n; ++i) {
        const triangle& t = i == 0 ? t1 : t2;
        for (const cuvec3f& p : t.p) expected.insert(expected.end(), {p.x, p.y, p.z});
      }
      // Adds one triangle at a time, the first before the second. Float sums depend on the
      // grouping, and the total is compared exactly, so adding t1 and t2 together first could
      // change the last bits.
      if (n >= 1) area = t1.area() + area;
      if (n == 2) area = area + t2.area();
    }
    ASSERT_EQ(expected.size(), 9u * count);
    for (int i = 0; i < 9 * count; ++i) ASSERT_NEAR(buf[18 + i], expected[i], rounding) << "float " << i;
    EXPECT_EQ(cube.count_triarea(), area);
  }
}

// Cell b sits on cell a's face x = x1. Every cut of an edge of that face
// that cell a makes, cell b makes too, on the same bits (what makes the
// written mesh close under exact welding), with zeros and NaNs about. (A
// vertex on a point valued 0 is not shared: the cell on the other side may
// have no triangle there.)
TEST(TriangleExtraction, NeighbouringCellsShareTheirCutPointsBitForBit) {
  // Entries at the same position name the same place: cell a's point 1 is cell b's point 0, and
  // the face centre 12 is 11.
  const int a_face[5] = {1, 2, 6, 5, 12};  // cell a's points on the face ...
  const int b_face[5] = {0, 3, 7, 4, 11};  // ... and the same points in cell b
  auto b_name = [&](int a_point) {
    for (int m = 0; m < 5; ++m) {
      if (a_face[m] == a_point) return b_face[m];
    }
    return -1;
  };
  // Cell a's entity (mt_lattice_vertex) on the shared face as cell b names it, or -1.
  auto b_entity = [&](int e) {
    // An entity below 15 is a point of the cell, otherwise it is 15 + 15·p + q for the edge
    // between points p and q. Entity 32 gives 17 / 15 = 1 and 17 % 15 = 2, which cell b calls 0
    // and 3. If either end is off the shared face, the edge is too.
    if (e < 15) return b_name(e);
    const int p = b_name((e - 15) / 15);
    const int q = b_name((e - 15) % 15);
    return p < 0 || q < 0 ? -1 : mt_lattice_edge(p, q);
  };
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int shared = 0;
  for (int trial = 0; trial < 400; ++trial) {
    mtcube a = cube_between({0.1f, -0.7f, 0.3f}, {0.4f, -0.45f, 0.65f});
    // Starts at the same literal 0.4 where cell a ends and has the same y and z bounds, so the
    // points on the shared face have the same bits in both cells.
    mtcube b = cube_between({0.4f, -0.7f, 0.3f}, {0.75f, -0.45f, 0.65f});
    for (float& f : a.fvals) f = value(rng);
    for (float& f : b.fvals) f = value(rng);
    // Every fourth trial puts a 0 on the face and another fourth a NaN, with trial % 5 moving it
    // round the five points: trial 1 sets point 2 to 0, trial 3 sets point 5 to NaN.
    if (trial % 4 == 1) a.fvals[a_face[trial % 5]] = 0.0f;
    if (trial % 4 == 3) a.fvals[a_face[trial % 5]] = nan;
    // Must come after the zeros and NaNs are placed, so that both cells see the same values on the
    // face they share.
    for (int m = 0; m < 5; ++m) b.fvals[b_face[m]] = a.fvals[a_face[m]];
    std::vector<mt_lattice_vertex> from_b;
    b.for_each_lattice_triangle([&](const mt_lattice_vertex* t1, const mt_lattice_vertex* t2, int n) {
      from_b.insert(from_b.end(), t1, t1 + 3);
      if (n == 2) from_b.insert(from_b.end(), t2, t2 + 3);
    });
    a.for_each_lattice_triangle([&](const mt_lattice_vertex* t1, const mt_lattice_vertex* t2, int n) {
      for (int v = 0; v < 3 * n; ++v) {
        // One index runs over both triangles: 0 to 2 read t1, and 3 to 5 read t2, which is reached
        // only when n is 2.
        const mt_lattice_vertex& x = v < 3 ? t1[v] : t2[v - 3];
        const int e = x.entity < 15 ? -1 : b_entity(x.entity);
        if (e < 0) continue;
        ++shared;
        bool found = false;
        // Both the edge and the position must match. A vertex at the right place but named after
        // another edge would not count as shared.
        for (const mt_lattice_vertex& y : from_b) found = found || (y.entity == e && same(y.p, x.p));
        EXPECT_TRUE(found) << "trial " << trial << ": cell b has no vertex with the bits of a's entity " << x.entity;
      }
    });
  }
  // Guards against a test that compares nothing because too few cuts lie on the shared face.
  EXPECT_GT(shared, 500);
}

TEST(MarchingCellReports, OrientationReport) {
  std::string expected;
  const char* coords[15] = {"0.000 0.000 0.000", "1.000 0.000 0.000", "1.000 1.000 0.000", "0.000 1.000 0.000",
                            "0.000 0.000 1.000", "1.000 0.000 1.000", "1.000 1.000 1.000", "0.000 1.000 1.000",
                            "0.500 0.500 0.500", "0.500 0.000 0.500", "0.500 1.000 0.500", "0.000 0.500 0.500",
                            "1.000 0.500 0.500", "0.500 0.500 0.000", "0.500 0.500 1.000"};
  char line[128];
  for (int i = 0; i < 15; ++i) {
    std::snprintf(line, sizeof line, "vertex %d: (%s)\n", i, coords[i]);
    expected += line;
  }
  for (int k = 0; k < 24; ++k) {
    // The volume 1/24 prints as 0.042 at three decimals. The total line below is 1.000, not the
    // 1.008 that adding the printed figures would give.
    std::snprintf(line, sizeof line, "tet %d: volume: 0.042, vsign 1\n", k);
    expected += line;
  }
  expected += "total volume = 1.000\n";
  EXPECT_EQ(ruvidez_test::capture_stdout(test_tetorientation), expected);
}

// Compared as one string, so the wording, the order of the cubes and the three-decimal rounding
// are all fixed. The last cube's 48 triangles are the most a cell can give, two from each of its
// 24 tetrahedra.
TEST(MarchingCellReports, TriangulationReport) {
  const std::string expected =
      "Cube (0.000, 0.000, 0.000): 0 tris, 0.000 area\n"
      "Cube (1.000, 1.000, -1.000): 24 tris, 1.500 area\n"
      "Cube (-1.000, -1.000, 1.000): 24 tris, 1.500 area\n"
      "Cube (1.000, 1.000, 0.100): 0 tris, 0.000 area\n"
      "Cube (1.000, 1.000, -0.100): 24 tris, 0.050 area\n"
      "Cube (1.000, 1.000, -0.250): 24 tris, 0.240 area\n"
      "Cube (1.000, 1.000, -0.500): 24 tris, 0.667 area\n"
      "Cube (0.000, 0.000, 1.000): 24 tris, 6.000 area\n"
      "Cube (1.000, -1.000, -1.000): 48 tris, 3.000 area\n";
  EXPECT_EQ(ruvidez_test::capture_stdout(test_mtcube_triangulation), expected);
}

}  // namespace
