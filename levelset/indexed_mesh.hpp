// The indexed mesh: the mesh pass's triangles with shared vertices, closed
// wherever the surface does not leave the box.
//
// Every vertex is the cut of one edge of the sample lattice (the edges of
// the cells' 24 tetrahedra, between corners, face centres and centres), and
// each such edge is one vertex, named by the lattice itself: its owner, the
// cell whose lower corner is nearest below it, and its place in that cell
// (19 shared places, plus 15 inside the cell). The faces are those of the
// mesh pass's cells, cell by cell in increasing cell index, within a cell in
// the mesher's order and orientation, but made clean (levelset/detail/
// clean_cut.hpp): a sample exactly at the level counts as above it, so no
// face runs through a lattice point, and every cut lies strictly inside its
// edge, within 2^-19 of the edge of where the mesh pass puts it. So no two
// vertices share a position and no face has zero area, on every grid; the
// summed area stays within 1e-6 (relative) of the area pass's triangles'.
// Vertices are numbered in the order the faces first use them. Nothing
// depends on the thread count.
//
// Two triangles that meet along a cut edge of a tetrahedron face share its
// two vertices, so every edge inside the box belongs to exactly two faces,
// once in each direction, and the edges with one face lie on the box's
// faces: a closed oriented 2-manifold wherever the surface stays inside the
// box, also where samples lie exactly at the level.
//
// Memory while it runs: beside the mesh itself, a few planes of samples and
// two planes of vertex numbers, (nx + 1) x (ny + 1) x 19 ints each; never
// a table of the whole grid.
#pragma once

#include <cstddef>

#include "levelset/grid.hpp"
#include "levelset/power_map.hpp"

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
// the mesh empty: the grid is refused (a count below 1, parameters
// mt_surface_refusal refuses, or too large for the mesh pass's launch
// frame), memory ran out, a kernel failed, or the mesh would have more than
// 2^31 - 1 vertices; or mt_cancelled, with the mesh empty and no message,
// when the progress observer (progress.hpp) asked to stop.
// Prints nothing.
int mt_indexed_mesh_pass(const marchingtet_pars& pars, mt_power_map map, mt_indexed_mesh* mesh);

// One plane of cells' share of the indexed mesh, as the pass makes it:
// the vertices it uses first (numbered first_vertex, first_vertex + 1, ...)
// and its faces, whose numbers may name vertices of the plane below. With
// corners, also every face's three vertex positions, 9 floats a face (a
// writer of binary STL needs no vertex table then); with areas, every
// face's area as the float triangle of its corners gives it.
struct mt_mesh_plane {
  long k = 0;
  long first_vertex = 0;
  const float* vertices = nullptr;  // 3 floats a vertex
  long nvertices = 0;
  const int* faces = nullptr;  // 3 vertex numbers a face
  const float* corners = nullptr;
  const float* areas = nullptr;
  long nfaces = 0;
};

// Who takes the planes: take(context, plane) on the calling thread, in
// increasing k, once a plane is complete; false stops the pass (a failed
// write, a limit reached). The plane's buffers are valid during the call only.
//
// A sink may also have a plane's share of its work done on the pass's
// threads (a writer that formats the file's bytes): lay_out(context, k,
// nvertices, nfaces) on the calling thread once plane k's counts are known
// and before any of it is written (false stops the pass), then
// format(context, part, vertex_at, face_at) for every row of cells of the
// plane, on any thread and in any order, each once the row's vertices and
// faces are in place: part is the row's share (its new vertices, numbered
// from part.first_vertex, and its faces, with their corners and areas when
// asked for), and vertex_at and face_at are where its first new vertex and
// its first face lie within the plane. Then take, with the whole plane.
struct mt_mesh_plane_sink {
  void* context = nullptr;
  bool (*take)(void* context, const mt_mesh_plane& plane) = nullptr;
  bool corners = false;  // whether the planes carry their faces' corners
  bool areas = false;    // and their areas
  bool (*lay_out)(void* context, long k, long nvertices, long nfaces) = nullptr;
  void (*format)(void* context, const mt_mesh_plane& part, long vertex_at, long face_at) = nullptr;
};

// The indexed mesh of the planes k0 <= k < k1 of pars's grid, plane by
// plane into sink, in bounded memory (a few planes of samples and numbers
// and one plane's faces). The vertices are numbered from 0 at plane k0;
// faces and positions are, plane for plane, those mt_indexed_mesh_pass
// gives the whole grid: each plane's cells are the whole grid's cells. The
// same outcomes as mt_indexed_mesh_pass, with why in message on failure
// (empty when the sink stopped the pass).
int mt_indexed_mesh_planes(const marchingtet_pars& pars, mt_power_map map, long k0, long k1,
                           const mt_mesh_plane_sink& sink, char (&message)[200]);

}  // namespace fractallevelset
}  // namespace ruvidez
