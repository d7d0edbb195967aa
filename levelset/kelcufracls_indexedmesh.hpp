// The indexed mesh: the mesh pass's triangles with shared vertices, closed
// wherever the surface does not leave the box.
//
// Every vertex lies on a point or an edge of the sample lattice (the cells'
// corners, face centres and centres, and the edges of their 24 tetrahedra),
// and each such point or edge is one vertex, named by the lattice itself:
// its owner, the cell whose lower corner is nearest below it, and its place
// in that cell (19 shared places, plus 15 inside the cell). Its position is
// the lattice cut point (kelcufracls_mtcube.hpp), the same bits for every
// triangle that uses it; they are the vertices the mesh pass writes, so the
// faces are the mesh pass's triangles, with the same orientation and count,
// only in another order: cell by cell in increasing cell index, within a
// cell in the mesher's order. Vertices are numbered in the order the faces
// first use them. Nothing depends on the thread count.
//
// Two triangles that meet along a cut edge of a tetrahedron face share its
// two vertices, so every edge inside the box belongs to exactly two faces,
// once in each direction, and the edges with one face lie on the box's
// faces. (A sample valued exactly 0 or NaN makes the mesher emit triangles
// with two equal vertices and faces lying on the zero set itself; they are
// kept, as the mesh pass keeps them.)
//
// Memory while it runs: beside the mesh itself, a few planes of samples and
// two planes of vertex numbers, (nx + 1) x (ny + 1) x 19 ints each; never
// a table of the whole grid.
#pragma once

#include <cstddef>

#include "levelset/kelcufracls_grid.hpp"
#include "levelset/kelcufracls_powermap.hpp"

namespace ruvidez {
namespace fractallevelset {

// An indexed triangle mesh. vertices holds 3 floats (x, y, z) a vertex,
// faces 3 vertex numbers a triangle, in the order that makes its normal
// point towards increasing function values (right-hand rule). Both buffers
// come from std::malloc; the record frees them when destroyed, and a caller
// that takes them over sets the pointers to null and frees them itself.
struct mt_indexed_mesh {
  float* vertices = nullptr;
  int* faces = nullptr;
  long nvertices = 0;
  long nfaces = 0;
  long vertex_capacity = 0;  // in vertices
  long face_capacity = 0;    // in faces
  char message[200] = {};    // after a failure: why, one line

  mt_indexed_mesh() = default;
  ~mt_indexed_mesh();
  mt_indexed_mesh(const mt_indexed_mesh&) = delete;
  mt_indexed_mesh& operator=(const mt_indexed_mesh&) = delete;
};

// Empties the mesh and frees its buffers.
void mt_indexed_mesh_clear(mt_indexed_mesh* mesh);

// Meshes the level set of pars with the given power map into *mesh (emptied
// first). Returns kelcu_success, or kelcu_failure with mesh->message set and
// the mesh empty: the grid is refused (a count below 1, or too large for the
// mesh pass's launch frame), memory ran out, a kernel failed, or the mesh
// would have more than 2^31 - 1 vertices; or mt_cancelled, with the mesh
// empty and no message, when the progress observer
// (kelcufracls_progress.hpp) asked to stop. Prints nothing.
int mt_indexed_mesh_pass(const marchingtet_pars& pars, mt_power_map map, mt_indexed_mesh* mesh);

}  // namespace fractallevelset
}  // namespace ruvidez
