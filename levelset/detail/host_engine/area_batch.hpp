// Implementation detail of the host engine: the triangle areas of float
// cells, many triangles at a time, into exact bins (the chunk walk) or into
// float slots (the area pass).
//
// mt_add_cell_areas (chunk_pass.hpp) and mtcube::count_triarea meet a cell's
// tetrahedra one by one: the extraction's branches, a division per cut point
// and a square root per triangle, each waited for before the next. Here a
// cell only says which triangles it has, without a branch per tetrahedron:
// the cell's 15 points with their values are queued once, as records, and
// each tetrahedron's sign pattern (81 of them) names, in a table, its
// triangles' vertices as pairs of those records, the two endpoints of each
// vertex's edge; a tetrahedron writes two triangles' words whether it has 0,
// 1 or 2 and moves the queue's end by its count. The queue's vertices, then
// its triangles' areas, are computed four at a time. The areas go either
// into exact bins (math/exact_bins.hpp), one per iteration count, or, cell by
// cell, into float slots as the area kernel adds them.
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
// correctly rounded as the scalar one, and nothing is fused; without SSE2
// the queue runs mt_cut_point and triangle::area themselves.
//
// Why the sums are the same bits. A sum that is exact does not depend on the
// order in which the areas arrive, and the triangle and cut-cell counts are
// those of mt_add_cell_areas. A float slot does: there the queue keeps the
// kernel's order. A cell's triangles are queued together in the order the
// extraction makes them (tetrahedra 0 ... 23, the first triangle of each
// before its second), their sum starts at 0 and takes them one by one as
// count_triarea does, and only then is added to the cell's slot; the cells
// are flushed in the order they were queued, which is the order in which the
// walk meets them. (count_triarea writes t1.area() + a but a + t2.area(); the
// queue adds each area as area + a. IEEE addition is commutative: both
// orders give the same bits but for which of two NaNs' payloads is kept, and
// that the kernels do not fix either: the compiler may swap the operands of
// a float addition, and the device's arithmetic gives its one canonical NaN.)
#pragma once

#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/kernel_set.hpp"
#include "math/exact_bins.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// The queue of one worker: up to `capacity` triangles of up to `cells` cells.
struct area_batch {
  static constexpr int capacity = 256;  // triangles; a multiple of the vector width
  static constexpr int cells = 32;
  static constexpr int records = 30;  // a cell's points with their values, then with NaN
  // Record r of queued cell c: a point and a value (x, y, z, f).
  alignas(64) float record[cells][records][4] = {};
  long cell_to[cells] = {};  // where cell c's triangles go: its count's bins, or its slot
  // Triangle t: the records of its vertices' endpoints (first and second
  // of vertex 0, of 1, of 2: a byte each) and its cell (bits 48 and up).
  unsigned long long triangle[capacity] = {};
  int count = 0;   // triangles queued
  int ncells = 0;  // cells queued
};

// Queues the triangles of `cube` (its values those of count `set`) and
// counts them and the cell into counts. A full queue is flushed first.
void add_cell_areas(const mtcube& cube, int set, area_batch& batch, exact_float_bins* bins, mt_chunk_counts& counts);

// Computes the queued triangles' areas into bins[their set]; the queue is empty after.
void flush_areas(area_batch& batch, exact_float_bins* bins);

// The number of triangles of `cube`, count_triangles's, from the queue's
// table of sign patterns (made by the same extraction).
int cell_triangles(const mtcube& cube);

// Queues the triangles of `cube` for slots[slot], where the area kernel
// adds count_triarea(cube). A full queue is flushed first.
void add_cell_area(const mtcube& cube, long slot, area_batch& batch, float* slots);

// Adds each queued cell's summed area to slots[its slot], cell after cell in
// the order they were queued: slot = slot + count_triarea(cell) for each.
// The queue is empty after.
void flush_cell_areas(area_batch& batch, float* slots);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
