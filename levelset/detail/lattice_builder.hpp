// Implementation detail of the indexed mesh (indexed_mesh.hpp):
// numbering the lattice's vertices, one plane of cells at a time.
//
// A plane's rows of cells are extracted independently (on any threads, one
// row buffer each): extract_row runs the clean extraction (clean_cut.hpp,
// every vertex an edge cut) on every cell of the row and records,
// for each triangle vertex, where its number will be kept and its position.
//
// Where a number is kept: a point or edge inside a cell (one that touches
// the centre) belongs to that cell alone and is numbered within its row; any
// other belongs to its owner cell, the one whose lower corner is nearest
// below it, at one of 19 places, kept in a table of two planes of owner
// cells. The cells of plane k use owner planes k and k + 1 only, so once
// plane k is numbered, owner plane k is done with and its half of the table
// serves owner plane k + 2, each row clearing its own places there in
// plane k + 1's step 1 (below).
//
// The numbers: each vertex is numbered at its first use, in the order of
// the planes, of the rows in a plane and of the cells and triangles in a
// row, as one thread walking them would number it; but every row is worked
// on by any thread, in two steps with a prefix sum between them:
//   1. rank_row (with the row's extraction): the row finds its vertices'
//      first uses and ranks them in its order (its first new vertex has
//      rank 0), and counts them;
//   2. lay_out_plane (one thread): each row's first number, a prefix sum of
//      the counts; then write_row (any threads): each row writes its new
//      vertices at their numbers and its faces.
// Which row uses a place first needs no look at the other rows. A row's
// cells use owner rows j and j + 1 only. A place of owner row j that row
// j - 1 also uses lies on the plane y = Y[j] between the two rows (both its
// ends do); it is an edge cut in a tetrahedron of row j's cell, and with the
// same two values it is cut in the tetrahedra on the other side of that
// plane, in row j - 1's cell, which comes first. So a place of owner row j
// on its lower y face is row j - 1's (for j > 0), and every other place of
// owner row j is row j's: in step 1 only the row a place belongs to reads
// and writes it, and in step 2 the table is only read. For a place a row
// used first the table holds the row's rank for it and the parity of the
// plane, -(2 + 2 rank + (k & 1)); a place of owner plane k is used by
// planes k - 1 and k, and the parity says whose first number to add. A
// reader that finds a place no row used reports a fault, not a number.
//
// A builder may also hand each numbered plane to a plane sink
// (indexed_mesh.hpp) instead of keeping the mesh: then the mesh
// record holds one plane's new vertices and faces at a time, the vertices
// numbered from vertex_base on, and the numbers go on across the planes.
// A sink with a format step has each row formatted right after the row is
// written, by the same thread, while the row's faces are still in its cache.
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
    unsigned char kind;  // after step 1, with `where` then holding:
  };
  enum : unsigned char {
    unranked,   // not yet ranked (the place or inner vertex as above)
    fresh,      // the vertex's first use: its rank
    repeated,   // a later use of one of the row's new vertices: its rank
    numbered,   // a vertex of the plane before: its number
    row_below,  // a place that row j - 1 used first: the place
  };
  entry* data = nullptr;
  long size = 0;
  long capacity = 0;
  long inner = 0;  // inner vertices so far
  bool failed = false;
  long new_vertices = 0;        // (step 1)
  long first_vertex = 0;        // the number of the first (step 2)
  long last_first_vertex = 0;   // the same in the plane before
  long first_entry = 0;         // of the plane's face numbers, where the row's begin
  long* inner_ranks = nullptr;  // the inner vertices' ranks (step 1)
  long inner_capacity = 0;
  bool lost = false;  // step 2 found a place no row used (a fault)

  mt_row_vertices() = default;
  ~mt_row_vertices();
  mt_row_vertices(const mt_row_vertices&) = delete;
  mt_row_vertices& operator=(const mt_row_vertices&) = delete;

  void push(long where, const cuvec3f& p, unsigned char kind = unranked) {
    if (size == capacity && !grow()) return;
    data[size].where = where;
    data[size].p = p;
    data[size].kind = kind;
    ++size;
  }
  bool grow();
};

// Where cell point or edge `entity` (mt_lattice_vertex) is numbered.
struct mt_lattice_place {
  signed char inner;       // 1: inside the cell, at `slot` (0..14)
  signed char di, dj, dk;  // otherwise: the owner cell's offset from this cell
  signed char slot;        // and the place there (0..18)
  signed char on_y_face;   // both its ends on the owner cell's lower y face
  signed char group_slot;  // its place among the owner's places on that face, or among the others
};

constexpr int mt_lattice_shared_places = 19;

// How many of the 19 lie on the owner cell's lower y face.
int mt_lattice_places_on_y_face();

// Every entity's place, indexed by the entity (mt_lattice_vertex).
const mt_lattice_place* mt_lattice_places();

struct mt_lattice_builder {
  long nx = 0, ny = 0, nz = 0;
  long plane_places = 0;  // (nx + 1) * (ny + 1) * 19
  // An owner row's places: those on the owners' lower y faces, owner by
  // owner, then the others, so that a row can clear its own in two runs.
  long row_places = 0;                    // (nx + 1) * 19
  long face_places = 0, body_places = 0;  // an owner's on and off its lower y face
  int* numbers = nullptr;                 // two owner planes of places; -1: no row used it yet
  mt_row_vertices* rows = nullptr;
  mt_indexed_mesh* mesh = nullptr;
  const mt_mesh_plane_sink* sink = nullptr;  // when set: each plane goes to it, then leaves the mesh record
  long vertex_base = 0;                      // vertices handed to the sink so far
  float* corners = nullptr;                  // with a sink that asks: the plane's faces' corners, 9 floats a face
  long corner_capacity = 0;                  // in faces
  float* areas = nullptr;                    // with a sink that asks: the plane's faces' areas
  long area_capacity = 0;                    // in faces

  mt_lattice_builder() = default;
  ~mt_lattice_builder();
  mt_lattice_builder(const mt_lattice_builder&) = delete;
  mt_lattice_builder& operator=(const mt_lattice_builder&) = delete;

  // Takes the memory for the grid of pars; false (with mesh->message) when it cannot be had.
  bool begin(const marchingtet_pars& pars, mt_indexed_mesh* out);

  // Row j of plane k: load(i, cube) sets cell (i, j, k) as mtgetcube and the
  // sampling map would leave it, or returns false when the cell's values
  // all have one strict sign (then it has no triangle under either rule,
  // and only its values need be loaded); then ranks its vertices (step 1).
  // Touches row j's buffer and row j's places of the table only.
  template <class Load>
  void extract_row(long j, long k, Load&& load) {
    mt_row_vertices& row = rows[j];
    row.size = 0;
    row.inner = 0;
    row.failed = false;
    mtcube cube;
    long inner_of_cell[15];
    const mt_lattice_place* places = mt_lattice_places();
    for (long i = 0; i < nx; ++i) {
      if (!load(i, cube)) continue;
      for (long& m : inner_of_cell) m = -1;
      const auto emit = [&](const mt_lattice_vertex& v) {
        const mt_lattice_place& at = places[v.entity];
        if (at.inner) {
          long& m = inner_of_cell[at.slot];
          if (m < 0) m = row.inner++;
          row.push(-(1 + m), v.p);
        } else {
          const long column = i + at.di;
          const long in_row = at.on_y_face ? column * face_places + at.group_slot
                                           : (nx + 1) * face_places + column * body_places + at.group_slot;
          const bool below = at.dj == 0 && at.on_y_face && j > 0;
          row.push(((k + at.dk) & 1) * plane_places + (j + at.dj) * row_places + in_row, v.p,
                   below ? mt_row_vertices::row_below : mt_row_vertices::unranked);
        }
      };
      mt_for_each_clean_triangle(cube, [&](const mt_lattice_vertex* t1, const mt_lattice_vertex* t2, int n) {
        for (int v = 0; v < 3; ++v) emit(t1[v]);
        if (n == 2) {
          for (int v = 0; v < 3; ++v) emit(t2[v]);
        }
      });
    }
    rank_row(j, k);
  }

  // Numbers plane k's vertices and appends its faces (rows extracted), then
  // hands the plane to the sink, if any (with its lay_out and its format of
  // every row, when it has them). False (with mesh->message, empty when the
  // sink refused) when memory ran out, the vertices overflow an int or the
  // sink refused the plane.
  // each_row(write) runs write(j) for every row j, in any order and on any
  // threads, and returns once all are done.
  template <class EachRow>
  bool number_plane(long k, EachRow&& each_row) {
    if (!lay_out_plane(k) || !sink_lay_out(k)) return false;
    each_row([this, k](long j) {
      write_row(j, k);
      format_row(j, k);
    });
    return hand_over(k);
  }

  // The same on the calling thread alone.
  bool number_plane(long k) {
    return number_plane(k, [this](auto&& write) {
      for (long j = 0; j < ny; ++j) write(j);
    });
  }

  // number_plane's parts.
  void rank_row(long j, long k);    // step 1
  bool lay_out_plane(long k);       // step 2's prefix sum
  void write_row(long j, long k);   // and its writing
  bool sink_lay_out(long k);        // the sink's lay_out of the plane, if it has one
  void format_row(long j, long k);  // the sink's format of the row, if it has one
  bool hand_over(long k);           // the plane to the mesh or the sink
  long plane_faces = 0;             // of the plane being numbered
  long plane_vertices = 0;          // new ones
};

}  // namespace fractallevelset
}  // namespace ruvidez
