// Implementation detail of the indexed mesh (indexed_mesh.hpp):
// numbering the lattice's vertices, one plane of cells at a time.
//
// A plane's rows of cells are extracted independently (on any threads, one
// row buffer each): extract_row runs the clean extraction (clean_cut.hpp,
// every vertex an edge cut) on every cell of the row and records,
// for each triangle vertex, where its number will be kept and its position.
// number_plane then walks the plane's rows in order on one thread, gives
// each point or edge its number at its first use and appends the faces and
// the new vertices to the mesh.
//
// Where a number is kept: a point or edge inside a cell (one that touches
// the centre) belongs to that cell alone and is numbered within its row; any
// other belongs to its owner cell, the one whose lower corner is nearest
// below it, at one of 19 places, kept in a table of two planes of owner
// cells. The cells of plane k use owner planes k and k + 1 only, so once
// plane k is numbered, owner plane k is done with and its half of the table
// serves plane k + 2.
//
// A builder may also hand each numbered plane to a plane sink
// (indexed_mesh.hpp) instead of keeping the mesh: then the mesh
// record holds one plane's new vertices and faces at a time, the vertices
// numbered from vertex_base on, and the numbers go on across the planes.
#pragma once

#include "levelset/detail/clean_cut.hpp"
#include "levelset/grid.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_mtcube.hpp"

namespace ruvidez {
namespace fractallevelset {

// The triangle vertices of one row of cells, in order, three a face.
struct mt_row_vertices {
  struct entry {
    long where;  // >= 0: a place in the builder's table; < 0: -(1 + m), the row's m-th inner vertex
    cuvec3f p;
  };
  entry* data = nullptr;
  long size = 0;
  long capacity = 0;
  long inner = 0;  // inner vertices so far
  bool failed = false;

  mt_row_vertices() = default;
  ~mt_row_vertices();
  mt_row_vertices(const mt_row_vertices&) = delete;
  mt_row_vertices& operator=(const mt_row_vertices&) = delete;

  void push(long where, const cuvec3f& p) {
    if (size == capacity && !grow()) return;
    data[size].where = where;
    data[size].p = p;
    ++size;
  }
  bool grow();
};

// Where cell point or edge `entity` (mt_lattice_vertex) is numbered.
struct mt_lattice_place {
  signed char inner;       // 1: inside the cell, at `slot` (0..14)
  signed char di, dj, dk;  // otherwise: the owner cell's offset from this cell
  signed char slot;        // and the place there (0..18)
};

constexpr int mt_lattice_shared_places = 19;

const mt_lattice_place& mt_place_of(int entity);

struct mt_lattice_builder {
  long nx = 0, ny = 0, nz = 0;
  long plane_places = 0;   // (nx + 1) * (ny + 1) * 19
  int* numbers = nullptr;  // two owner planes of places; -1: not yet numbered
  mt_row_vertices* rows = nullptr;
  long* inner_numbers = nullptr;
  long inner_capacity = 0;
  mt_indexed_mesh* mesh = nullptr;
  const mt_mesh_plane_sink* sink = nullptr;  // when set: each plane goes to it, then leaves the mesh record
  long vertex_base = 0;                      // vertices handed to the sink so far
  float* corners = nullptr;                  // with a sink that asks: the plane's faces' corners, 9 floats a face
  long corner_capacity = 0;                  // in faces

  mt_lattice_builder() = default;
  ~mt_lattice_builder();
  mt_lattice_builder(const mt_lattice_builder&) = delete;
  mt_lattice_builder& operator=(const mt_lattice_builder&) = delete;

  // Takes the memory for the grid of pars; false (with mesh->message) when it cannot be had.
  bool begin(const marchingtet_pars& pars, mt_indexed_mesh* out);

  // Row j of plane k: load(i, cube) sets cell (i, j, k) as mtgetcube and the
  // sampling map would leave it. Touches row j's buffer only.
  template <class Load>
  void extract_row(long j, long k, Load&& load) {
    mt_row_vertices& row = rows[j];
    row.size = 0;
    row.inner = 0;
    row.failed = false;
    mtcube cube;
    long inner_of_cell[15];
    for (long i = 0; i < nx; ++i) {
      load(i, cube);
      for (long& m : inner_of_cell) m = -1;
      const auto emit = [&](const mt_lattice_vertex& v) {
        const mt_lattice_place& at = mt_place_of(v.entity);
        if (at.inner) {
          long& m = inner_of_cell[at.slot];
          if (m < 0) m = row.inner++;
          row.push(-(1 + m), v.p);
        } else {
          const long owner = (j + at.dj) * (nx + 1) + (i + at.di);
          row.push(((k + at.dk) & 1) * plane_places + owner * mt_lattice_shared_places + at.slot, v.p);
        }
      };
      mt_for_each_clean_triangle(cube, [&](const mt_lattice_vertex* t1, const mt_lattice_vertex* t2, int n) {
        for (int v = 0; v < 3; ++v) emit(t1[v]);
        if (n == 2) {
          for (int v = 0; v < 3; ++v) emit(t2[v]);
        }
      });
    }
  }

  // Numbers plane k's vertices and appends its faces (rows extracted), then
  // hands the plane to the sink, if any. False (with mesh->message, empty
  // when the sink refused) when memory ran out, the vertices overflow an
  // int or the sink refused the plane.
  bool number_plane(long k);
};

}  // namespace fractallevelset
}  // namespace ruvidez
