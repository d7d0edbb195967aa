// mtcube: one grid cell of the marching-tetrahedra mesher and its 15 samples,
// with the triangle extraction of its 24 tetrahedra.
//
// Cell points: 0-7 the corners, 8 the centre, 9-14 the face centres
// (y = y0, y = y1, x = x0, x = x1, z = z0, z = z1). Tetrahedron k joins the
// centre, face centre 9 + k/4 and one edge of that face; each face's four
// edges are walked as one cycle so that all 24 tetrahedra are positively
// oriented whenever corner1 exceeds corner0 on every axis. Neighbouring
// cells split their common face the same way, so the mesh is watertight.
//
// Cut points come in two kinds, which differ at most in the last bit: c_ij
// computed from the tetrahedron's vertex i as the class tables name it
// (mt_find_triangles; the area is summed over these, so the area pass and
// the Hausdorff table keep their values), and the lattice cut points
// (for_each_lattice_triangle; the mesh pass writes these), which every cell
// that holds an edge computes alike, so that the facets of neighbouring
// cells share their vertices bit for bit and each vertex can be named by
// the lattice point or edge it lies on (the indexed mesh).
//
// This is the one cell mesher: the kernels of every pass and the host engine
// count, measure and write a cell's triangles through mtcube. It skips what
// contributes nothing, without changing a bit of what it produces: a cell
// whose 15 values all have one strict sign has no triangle (none of its
// tetrahedra is cut, none is a face case); within a cell, a tetrahedron
// without a triangle needs no geometry (mt_find_triangles would write
// nothing for it and no area would be added); and the 15 points are computed
// once, at the first tetrahedron that has a triangle.
//
// Triangles built from cut points face increasing function values. Values
// of exactly 0 (and NaN) count as lying on vertex 0's side, and a cut towards
// such a vertex ends on the vertex itself, so finite points never give a
// non-finite vertex; the face cases
// (three zero vertices) emit the zero face itself. Out-of-range point and
// tetrahedron numbers never fault: they fall back to point (0,0,0), a
// default tetrahedron, and indices (0,0,0,0).
//
// The mesher is written once over its scalar R: mtcube is mtcube_of<float>,
// the float field's cell as it always was; mtcube_of<double> holds the
// double field's corners and values and computes its cut points and areas
// in double by the same expressions (the survey's double pass).
#pragma once

#include "levelset/kelcufracls_function.hpp"
#include "levelset/kelcufracls_misc.hpp"
#include "levelset/kelcufracls_tetrahedron.hpp"
#include "math/cuvec3f.hpp"
#include "math/unfused.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// Cell point of vertex m (0..3) of tetrahedron k (0..23).
RUVIDEZ_HD inline int mt_tetrahedron_point(int k, int m) {
  // clang-format off
  static constexpr int table[24][4] = {
      {8, 9, 0, 1},   {8, 9, 1, 5},   {8, 9, 5, 4},   {8, 9, 4, 0},    // face y = y0
      {8, 10, 2, 3},  {8, 10, 3, 7},  {8, 10, 7, 6},  {8, 10, 6, 2},   // face y = y1
      {8, 11, 3, 0},  {8, 11, 0, 4},  {8, 11, 4, 7},  {8, 11, 7, 3},   // face x = x0
      {8, 12, 1, 2},  {8, 12, 2, 6},  {8, 12, 6, 5},  {8, 12, 5, 1},   // face x = x1
      {8, 13, 1, 0},  {8, 13, 0, 3},  {8, 13, 3, 2},  {8, 13, 2, 1},   // face z = z0
      {8, 14, 5, 6},  {8, 14, 6, 7},  {8, 14, 7, 4},  {8, 14, 4, 5}};  // face z = z1
  // clang-format on
  return table[k][m];
}

// Zero crossing of the linear interpolant from vertex i to vertex j, with i
// as the first vertex. A value of exactly 0 puts the crossing on its vertex;
// so does a NaN value, which the extraction classes as 0 too (isignf): the
// cut towards it is that vertex itself, never a NaN point. Every product and
// sum is rounded on its own on the device too (math/unfused.hpp), so that
// kernels and host code put each cut at the same bits.
template <class Vec, class R>
RUVIDEZ_HD inline Vec mt_cut_point(const Vec& pi, const Vec& pj, R fi, R fj) {
  if (fj != fj) return pj;
  if (fi != fi) return pi;
  const R q = fi / (fj - fi);
  const R wi = q + R(1);
  const R wj = -q;
  const auto mix = [&](R a, R b) { return unfused::add(unfused::mul(a, wi), unfused::mul(b, wj)); };
  return Vec(mix(pi.x, pj.x), mix(pi.y, pj.y), mix(pi.z, pj.z));
}

// Where a cut lies on a lattice edge depends, in the last bit, on which
// endpoint the interpolation starts from. The lattice order of the 15 cell
// points: point i comes before point j when mt_lattice_order(i) <
// mt_lattice_order(j). It is the order of the points' positions (z first,
// then y, then x) on the lattice of corners, face centres and cell centres
// that all cells share, so any two cells that share an edge order its
// endpoints alike.
RUVIDEZ_HD inline int mt_lattice_order(int i) {
  // 9 dz + 3 dy + dx, with (dx, dy, dz) the point's offset in half cells.
  static constexpr int order[15] = {0, 2, 8, 6, 18, 20, 26, 24, 13, 10, 16, 12, 14, 4, 22};
  return order[i];
}

// A triangle vertex of the lattice extraction: its position and what it
// lies on, as a cell names it. entity < 15: cell point `entity` (a face-case
// vertex, or a cut that ends on a vertex valued 0 or NaN); otherwise the
// edge between cell points a and b, a first in lattice order, as
// mt_lattice_edge(a, b). Cells that share a point or edge give it the same
// position bits.
template <class R>
struct mt_lattice_vertex_of {
  typename mt_geometry<R>::vec p;
  int entity;
};
using mt_lattice_vertex = mt_lattice_vertex_of<float>;

RUVIDEZ_HD inline int mt_lattice_edge(int first, int second) { return 15 + 15 * first + second; }

template <class V>
RUVIDEZ_HD inline void mt_set_triangle(V* t, const V& a, const V& b, const V& c) {
  t[0] = a;
  t[1] = b;
  t[2] = c;
}

template <class R>
RUVIDEZ_HD inline int mt_count_triangles(const tetrahedron_feinds_of<R>& fe) {
  const int s0 = isignf(fe.vals[0]);
  const int s1 = isignf(fe.vals[1]);
  const int s2 = isignf(fe.vals[2]);
  const int s3 = isignf(fe.vals[3]);
  const int nonzero = (s0 != 0) + (s1 != 0) + (s2 != 0) + (s3 != 0);
  if (nonzero == 1) return 1;
  const int opposed =
      (s0 != 0 && s1 != 0 && s0 == -s1) + (s0 != 0 && s2 != 0 && s0 == -s2) + (s0 != 0 && s3 != 0 && s0 == -s3);
  return opposed == 3 ? 1 : opposed;
}

// The triangle extraction of one tetrahedron, written once for any kind of
// vertex V: p[0..3] are the tetrahedron's vertices, f their values, and
// cut(i, j) the vertex where the edge from vertex i to vertex j is cut
// (i, j as the class tables name them). Writes t1[0..2] and, for two
// triangles, t2[0..2]; returns the count (mt_count_triangles).
template <class V, class R, class Cut>
RUVIDEZ_HD inline int mt_find_triangles_of(const V* p, const R* f, V* t1, V* t2, Cut&& c) {
  const int s0 = isignf(f[0]);
  const int s1 = isignf(f[1]);
  const int s2 = isignf(f[2]);
  const int s3 = isignf(f[3]);

  // Face cases: three vertices on the surface, the face between them is the triangle.
  if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0) {
    if (s3 > 0) mt_set_triangle(t1, p[1], p[0], p[2]);
    else mt_set_triangle(t1, p[0], p[1], p[2]);
    return 1;
  }
  if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0) {
    if (s2 > 0) mt_set_triangle(t1, p[0], p[1], p[3]);
    else mt_set_triangle(t1, p[1], p[0], p[3]);
    return 1;
  }
  if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0) {
    if (s1 > 0) mt_set_triangle(t1, p[2], p[0], p[3]);
    else mt_set_triangle(t1, p[0], p[2], p[3]);
    return 1;
  }
  if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) {
    mt_set_triangle(t1, p[2], p[1], p[3]);
    return 1;
  }

  const bool o1 = s0 != 0 && s1 != 0 && s0 == -s1;
  const bool o2 = s0 != 0 && s2 != 0 && s0 == -s2;
  const bool o3 = s0 != 0 && s3 != 0 && s0 == -s3;

  int count = 0;
  if (o1 && o2 && o3) {
    mt_set_triangle(t1, c(0, 1), c(0, 2), c(0, 3));
    count = 1;
  } else if (!o1 && o2 && o3) {
    mt_set_triangle(t1, c(0, 2), c(0, 3), c(3, 1));
    mt_set_triangle(t2, c(1, 2), c(0, 2), c(3, 1));
    count = 2;
  } else if (o1 && !o2 && o3) {
    mt_set_triangle(t1, c(0, 1), c(3, 2), c(0, 3));
    mt_set_triangle(t2, c(1, 2), c(3, 2), c(0, 1));
    count = 2;
  } else if (o1 && o2 && !o3) {
    mt_set_triangle(t1, c(0, 1), c(0, 2), c(3, 1));
    mt_set_triangle(t2, c(3, 1), c(0, 2), c(3, 2));
    count = 2;
  } else if (!o1 && !o2 && o3) {
    mt_set_triangle(t1, c(3, 0), c(3, 1), c(3, 2));
    count = 1;
  } else if (!o1 && o2 && !o3) {
    mt_set_triangle(t1, c(2, 1), c(2, 0), c(2, 3));
    count = 1;
  } else if (o1 && !o2 && !o3) {
    mt_set_triangle(t1, c(1, 0), c(1, 2), c(1, 3));
    count = 1;
  }

  // The tables are written for s0 = -1; the mirrored case flips every triangle.
  if (count != 0 && s0 == 1) {
    const V a = t1[0];
    t1[0] = t1[1];
    t1[1] = a;
    const V b = t2[0];
    t2[0] = t2[1];
    t2[1] = b;
  }
  return count;
}

// The extraction with the cut points c_ij as written (vertex i first).
template <class R>
RUVIDEZ_HD inline int mt_find_triangles(const tetrahedron_of<R>& tet, const tetrahedron_feinds_of<R>& fe,
                                        triangle_of<R>& t1, triangle_of<R>& t2) {
  const typename mt_geometry<R>::vec* p = tet.p;
  const R* f = fe.vals;
  return mt_find_triangles_of(p, f, t1.p, t2.p, [&](int i, int j) { return mt_cut_point(p[i], p[j], f[i], f[j]); });
}

// True when all 15 values are < 0, or all are > 0 (NaN and zeros are neither).
template <class R>
RUVIDEZ_HD inline bool mt_one_strict_sign(const R* fvals) {
  bool negative = true;
  bool positive = true;
  for (int m = 0; m < 15; ++m) {
    negative = negative && fvals[m] < R(0);
    positive = positive && fvals[m] > R(0);
  }
  return negative || positive;
}

template <class R>
struct mtcube_of {
  using real = R;
  using vec = typename mt_geometry<R>::vec;
  using triangle = triangle_of<R>;
  using tetrahedron = tetrahedron_of<R>;
  using tetrahedron_feinds = tetrahedron_feinds_of<R>;
  using mt_lattice_vertex = mt_lattice_vertex_of<R>;

  vec corner0;
  vec corner1;
  R fvals[15];

  RUVIDEZ_HD mtcube_of() : fvals{} {}

  RUVIDEZ_HD vec get_point(int i) const {
    const vec& a = corner0;
    const vec& b = corner1;
    switch (i) {
      case 0: return vec(a.x, a.y, a.z);
      case 1: return vec(b.x, a.y, a.z);
      case 2: return vec(b.x, b.y, a.z);
      case 3: return vec(a.x, b.y, a.z);
      case 4: return vec(a.x, a.y, b.z);
      case 5: return vec(b.x, a.y, b.z);
      case 6: return vec(b.x, b.y, b.z);
      case 7: return vec(a.x, b.y, b.z);
      case 8: return vec(xm(), ym(), zm());
      case 9: return vec(xm(), a.y, zm());
      case 10: return vec(xm(), b.y, zm());
      case 11: return vec(a.x, ym(), zm());
      case 12: return vec(b.x, ym(), zm());
      case 13: return vec(xm(), ym(), a.z);
      case 14: return vec(xm(), ym(), b.z);
      default: return vec(R(0), R(0), R(0));
    }
  }

  RUVIDEZ_HD tetrahedron get_tetrahedron(int k) const {
    tetrahedron t;
    if (k < 0 || k > 23) return t;
    for (int m = 0; m < 4; ++m) t.p[m] = get_point(mt_tetrahedron_point(k, m));
    return t;
  }

  RUVIDEZ_HD tetrahedron_feinds get_feinds(int k) const {
    tetrahedron_feinds fe;
    if (k >= 0 && k <= 23) {
      for (int m = 0; m < 4; ++m) fe.inds[m] = mt_tetrahedron_point(k, m);
    }
    for (int m = 0; m < 4; ++m) fe.vals[m] = fvals[fe.inds[m]];
    return fe;
  }

  RUVIDEZ_HD void eval_function(main_functionpars& fp) {
    for (int i = 0; i < 15; ++i) fvals[i] = main_function(get_point(i), fp);
  }

  // Calls visit(t1, t2, n) for every tetrahedron k = 0 ... 23, in order, that
  // has n >= 1 triangles: t1 is its first triangle and, when n == 2, t2 its
  // second (mt_find_triangles). Tetrahedra without a triangle are skipped.
  template <class Visit>
  RUVIDEZ_HD void for_each_triangle(Visit&& visit) const {
    triangle t1;
    triangle t2;
    for_each_cut_tetrahedron([&](const tetrahedron& tet, const tetrahedron_feinds& fe) {
      const int n = mt_find_triangles(tet, fe, t1, t2);
      visit(static_cast<const triangle&>(t1), static_cast<const triangle&>(t2), n);
    });
  }

  // The same triangles, in the same order and orientation, with the lattice
  // cut points: a cut that ends on a vertex valued 0 or NaN is that vertex;
  // any other is the zero crossing computed from the edge's endpoint that
  // comes first in lattice order (mt_lattice_order). Every cell that holds an
  // edge therefore gives its cut point the same bits, and each vertex names
  // the lattice point or edge it lies on (mt_lattice_vertex). visit(t1, t2,
  // n) gets t1 and t2 as arrays of three vertices.
  template <class Visit>
  RUVIDEZ_HD void for_each_lattice_triangle(Visit&& visit) const {
    mt_lattice_vertex t1[3];
    mt_lattice_vertex t2[3];
    for_each_cut_tetrahedron([&](const tetrahedron& tet, const tetrahedron_feinds& fe) {
      mt_lattice_vertex p[4];
      for (int m = 0; m < 4; ++m) p[m] = mt_lattice_vertex{tet.p[m], fe.inds[m]};
      const R* f = fe.vals;
      const int n = mt_find_triangles_of(p, f, t1, t2, [&](int i, int j) {
        const bool i_first = mt_lattice_order(fe.inds[i]) < mt_lattice_order(fe.inds[j]);
        const int a = i_first ? i : j;
        const int b = i_first ? j : i;
        if (isignf(f[b]) == 0) return p[b];
        if (isignf(f[a]) == 0) return p[a];
        return mt_lattice_vertex{mt_cut_point(p[a].p, p[b].p, f[a], f[b]), mt_lattice_edge(p[a].entity, p[b].entity)};
      });
      visit(static_cast<const mt_lattice_vertex*>(t1), static_cast<const mt_lattice_vertex*>(t2), n);
    });
  }

  RUVIDEZ_HD int count_triangles() const {
    if (mt_one_strict_sign(fvals)) return 0;
    int n = 0;
    for (int k = 0; k < 24; ++k) n += mt_count_triangles(get_feinds(k));
    return n;
  }

  // Writes the cell's triangles, 9 floats each, from buf[offset] on and
  // advances offset past them. The caller provides the room. The vertices
  // are the lattice cut points, so that the facets of neighbouring cells
  // meet exactly.
  RUVIDEZ_HD void fill_trianglebuffer(float* buf, long& offset) const {
    for_each_lattice_triangle([&](const mt_lattice_vertex* t1, const mt_lattice_vertex* t2, int n) {
      store(buf, offset, t1);
      offset += 9;
      if (n == 2) {
        store(buf, offset, t2);
        offset += 9;
      }
    });
  }

  // The same triangles, but at most `room` of them, which it counts down:
  // false when the cell has more (the extra ones are not written).
  RUVIDEZ_HD bool fill_trianglebuffer(float* buf, long& offset, int& room) const {
    bool fits = true;
    for_each_lattice_triangle([&](const mt_lattice_vertex* t1, const mt_lattice_vertex* t2, int n) {
      for (int m = 0; m < n && fits; ++m) {
        if (room <= 0) {
          fits = false;
          return;
        }
        store(buf, offset, m == 0 ? t1 : t2);
        offset += 9;
        --room;
      }
    });
    return fits;
  }

  // The summed area of the cell's triangles, added in the order they are made.
  RUVIDEZ_HD R count_triarea() const {
    R a = R(0);
    for_each_triangle([&](const triangle& t1, const triangle& t2, int n) {
      a = t1.area() + a;
      if (n == 2) a = a + t2.area();
    });
    return a;
  }

 private:
  // Calls body(tet, fe) for every tetrahedron, in order, that has a triangle.
  template <class Body>
  RUVIDEZ_HD void for_each_cut_tetrahedron(Body&& body) const {
    if (mt_one_strict_sign(fvals)) return;
    vec points[15];
    bool have_points = false;
    for (int k = 0; k < 24; ++k) {
      const tetrahedron_feinds fe = get_feinds(k);
      if (mt_count_triangles(fe) == 0) continue;
      if (!have_points) {
        for (int i = 0; i < 15; ++i) points[i] = get_point(i);
        have_points = true;
      }
      tetrahedron tet;
      for (int m = 0; m < 4; ++m) tet.p[m] = points[fe.inds[m]];
      body(static_cast<const tetrahedron&>(tet), fe);
    }
  }

  // Centre coordinates: one float addition, then one multiplication by 0.5.
  RUVIDEZ_HD R xm() const { return (corner0.x + corner1.x) * R(0.5); }
  RUVIDEZ_HD R ym() const { return (corner0.y + corner1.y) * R(0.5); }
  RUVIDEZ_HD R zm() const { return (corner0.z + corner1.z) * R(0.5); }

  RUVIDEZ_HD static void store(float* buf, long offset, const mt_lattice_vertex* t) {
    for (int v = 0; v < 3; ++v) {
      buf[offset + 3 * v + 0] = static_cast<float>(t[v].p.x);
      buf[offset + 3 * v + 1] = static_cast<float>(t[v].p.y);
      buf[offset + 3 * v + 2] = static_cast<float>(t[v].p.z);
    }
  }
};

using mtcube = mtcube_of<float>;

// Self-checks, host only: print the unit cell's geometry, and the counts and
// areas of nine fixed value patterns.
void test_tetorientation();
void test_mtcube_triangulation();

}  // namespace fractallevelset
}  // namespace ruvidez
