// Implementation detail of the indexed mesh (indexed_mesh.hpp):
// the cell extraction that makes a clean mesh, with no zero-area face, no
// two vertices at one position and an oriented 2-manifold on every grid.
//
// The mesher as the area pass runs it (mtcube) lets a value of exactly 0
// be neither side: a tetrahedron with a zero vertex emits triangles with two
// equal vertices or the zero face itself, and a cut that rounds onto an
// endpoint lands where the lattice point or a neighbouring edge's cut lies.
// Here two rules, each local to one sample or one edge, remove all of that:
//
// - Side rule: a sample is below the level when its value is < 0, and at or
//   above it otherwise (0 and NaN included), as if every value had a tiny
//   positive amount added (a symbolic perturbation). No value is ever on the
//   surface, so every tetrahedron is cut in the generic way (one triangle or
//   two), never through a lattice point, and neighbouring tetrahedra agree on
//   every shared edge: the faces form a closed oriented 2-manifold wherever
//   the surface stays inside the box.
// - Cut rule: the cut of edge (a, b), a first in lattice order, lies at the
//   fraction t = fa / (fa - fb) from a, kept within [min_fraction, 1 -
//   min_fraction], at pa + (pb - pa) t coordinate by coordinate. A coordinate
//   that a and b share is theirs exactly; any other lies strictly between
//   theirs (moved by one float step off an endpoint if rounding put it
//   there). So every vertex lies inside its own lattice edge: two cuts on
//   edges that meet at a lattice point P differ from P in different sets of
//   coordinates or directions (no two edges at a point have the same
//   direction signs), and cuts on edges that do not meet are a fraction of a
//   cell apart. Keeping t away from the endpoints by min_fraction keeps the
//   three cuts of a corner's triangle off one line, and keeps cuts near one
//   lattice point apart by more than the 1e-8 to which trimesh rounds
//   positions when it welds, on grids up to 128 cells a side over the
//   fractal's box (finer grids stay clean in bits; a reader that welds at a
//   fixed 1e-8 may join cuts there that the fractal's steep values put
//   within 1e-8 of a lattice point: 2,590 of 6.5 million vertices at 256^3).
//
// Both rules use an edge's two samples and its two end points only, in the
// same order in every cell, so every cell that holds an edge gives its cut
// the same bits, and a writer that works plane by plane can apply them as
// they are. The area pass and the ASCII STL keep the mesher's own rules.
#pragma once

#include <cmath>

#include "levelset/kelcufracls_mtcube.hpp"

namespace ruvidez {
namespace fractallevelset {

// How close, as a fraction of its edge, a cut may come to a lattice point.
// The fractal's values jump by orders of magnitude between neighbouring
// samples, so many cuts lie this close to a lattice point and are moved:
// at 2^-19 the summed area of the 64^3 grids moves by under 1e-6 relative
// (2^-16 moved it by 7e-6, 2^-21 let trimesh's weld join cuts).
constexpr float mt_clean_min_fraction = 1.0f / 524288.0f;

// The side rule: true when the sample is below the level.
inline bool mt_clean_below(float f) { return f < 0.0f; }

// One coordinate of the cut: a + (b - a) t, strictly between a and b when they differ.
inline float mt_clean_coordinate(float a, float b, float t) {
  if (a == b) return a;
  const float lo = a < b ? a : b;
  const float hi = a < b ? b : a;
  float c = a + (b - a) * t;
  if (c <= lo) c = std::nextafter(lo, hi);
  if (c >= hi) c = std::nextafter(hi, lo);
  return c;
}

// The cut rule on edge (pa, pb), pa first in lattice order; exactly one of fa, fb is below the level.
inline cuvec3f mt_clean_cut(const cuvec3f& pa, const cuvec3f& pb, float fa, float fb) {
  float t = fa / (fa - fb);
  // No quotient: a NaN sample counts as above the level and the crossing is
  // taken as near it as the rule allows; an infinite fa (inf / inf) puts the
  // crossing at the far end, as the limit of the quotient does.
  if (t != t) t = fb != fb || (fa == fa && std::isinf(fa)) ? 1.0f : 0.0f;
  // t is a number here, so comparisons clamp it as fmin and fmax would (and inline).
  constexpr float low = mt_clean_min_fraction;
  constexpr float high = 1.0f - mt_clean_min_fraction;
  t = t < low ? low : t > high ? high : t;
  return cuvec3f(mt_clean_coordinate(pa.x, pb.x, t), mt_clean_coordinate(pa.y, pb.y, t),
                 mt_clean_coordinate(pa.z, pb.z, t));
}

// Calls visit(t1, t2, n) for every tetrahedron of the cell, in order, that
// the side rule cuts: t1 (and t2 when n == 2) are three lattice vertices,
// every one an edge cut (mt_lattice_edge), ordered so that the normal points
// towards increasing values, as the mesher orders its triangles.
template <class Visit>
void mt_for_each_clean_triangle(const mtcube& cube, Visit&& visit) {
  int below = 0;
  for (int m = 0; m < 15; ++m) below += mt_clean_below(cube.fvals[m]) ? 1 : 0;
  if (below == 0 || below == 15) return;
  cuvec3f points[15];
  for (int i = 0; i < 15; ++i) points[i] = cube.get_point(i);
  // An edge of the cell lies in several of its tetrahedra; its cut is
  // computed once (it would be the same bits each time). Bit b of known[a]:
  // the cut of edge (a, b), a first in lattice order, is in cuts[15 a + b]
  // (plain floats: cuvec3f's constructor would clear all 225 for every cell).
  float cuts[15 * 15][3];
  unsigned known[15] = {};
  mt_lattice_vertex t1[3];
  mt_lattice_vertex t2[3];
  for (int k = 0; k < 24; ++k) {
    const tetrahedron_feinds fe = cube.get_feinds(k);
    float side[4];
    int under = 0;
    for (int m = 0; m < 4; ++m) {
      side[m] = mt_clean_below(fe.vals[m]) ? -1.0f : 1.0f;
      under += side[m] < 0.0f ? 1 : 0;
    }
    if (under == 0 || under == 4) continue;
    mt_lattice_vertex p[4];
    for (int m = 0; m < 4; ++m) p[m] = mt_lattice_vertex{points[fe.inds[m]], fe.inds[m]};
    // Inlined: returned from a call, the vertex (three floats and an int) goes through memory.
    const int n = mt_find_triangles_of(
        p, side, t1, t2, [&](int i, int j) __attribute__((always_inline)) {
          const bool i_first = mt_lattice_order(fe.inds[i]) < mt_lattice_order(fe.inds[j]);
          const int a = i_first ? i : j;
          const int b = i_first ? j : i;
          const int first = fe.inds[a];
          const int second = fe.inds[b];
          float* cut = cuts[15 * first + second];
          if ((known[first] >> second & 1u) == 0) {
            const cuvec3f c = mt_clean_cut(p[a].p, p[b].p, fe.vals[a], fe.vals[b]);
            cut[0] = c.x;
            cut[1] = c.y;
            cut[2] = c.z;
            known[first] |= 1u << second;
          }
          return mt_lattice_vertex{cuvec3f(cut[0], cut[1], cut[2]), mt_lattice_edge(first, second)};
        });
    visit(static_cast<const mt_lattice_vertex*>(t1), static_cast<const mt_lattice_vertex*>(t2), n);
  }
}

}  // namespace fractallevelset
}  // namespace ruvidez
