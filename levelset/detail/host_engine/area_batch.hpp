// Implementation detail of the host engine: the triangle areas of the chunk
// walk's float cells, many triangles at a time, into exact bins.
//
// mt_add_cell_areas (chunk_pass.hpp) meets a cell's tetrahedra one by one:
// the extraction's branches, a division per cut point and a square root per
// triangle, each waited for before the next. Here a cell only says which
// triangles it has: each cut tetrahedron's sign pattern (81 of them) names
// its triangles' vertices in a table, and each vertex is queued as the two
// points and two values of its edge. The queue's vertices, then its
// triangles' areas, are computed four at a time, and the areas go into
// exact bins (math/exact_bins.hpp), one per iteration count.
//
// Why the areas are the same bits. The table is made by the one extraction
// (mt_find_triangles_of, kelcufracls_mtcube.hpp) run on each sign pattern
// with symbolic vertices, so each triangle has the vertices mt_find_triangles
// gives it, in its order: vertex m of the tetrahedron, or the cut c(i, j)
// from vertex i to vertex j. A cut is mt_cut_point's operations on the same
// operands (q = fi / (fj - fi), then p_i * (q + 1) + p_j * (-q) per
// coordinate, each rounded on its own, and the endpoint itself where a value
// is NaN); a vertex of the tetrahedron is queued as a cut between the point
// and itself with NaN values, which mt_cut_point's rule turns into the
// point. The area is triangle::area's: the edges from p0, their cross
// product, the sum of squares in its order, the square root and the
// halving. The vector instructions (SSE2: subps, mulps, addps, divps,
// sqrtps) are those IEEE single operations lane by lane, the square root
// correctly rounded as the scalar one, and nothing is fused. A sum that is
// exact does not depend on the order in which the areas arrive, and the
// triangle and cut-cell counts are those of mt_add_cell_areas.
#pragma once

#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/kernel_set.hpp"
#include "math/exact_bins.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// The queue of one worker: up to `capacity` triangles, three vertices each.
struct area_batch {
  static constexpr int capacity = 256;  // triangles; a multiple of the vector width
  // Vertex v of triangle t: the edge's first point and its value, then its
  // second point and its value (x, y, z, f, x, y, z, f).
  alignas(64) float vertex[3][capacity][8] = {};
  int set[capacity] = {};  // which count's bins triangle t goes to
  int count = 0;           // triangles queued
};

// Queues the triangles of `cube` (its values those of count `set`) and
// counts them into counts; areas whose queue is full go into bins[set'].
void add_cell_areas(const mtcube& cube, int set, area_batch& batch, exact_float_bins* bins, mt_chunk_counts& counts);

// Computes the queued triangles' areas into bins[their set]; the queue is empty after.
void flush_areas(area_batch& batch, exact_float_bins* bins);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
