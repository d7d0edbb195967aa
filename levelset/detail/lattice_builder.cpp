// Numbering the lattice's vertices plane by plane (lattice_builder.hpp).
#include "levelset/detail/lattice_builder.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/host_alloc.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

// The cell points' offsets from the lower corner in half cells: (dx, dy, dz)
// = the digits of mt_lattice_order in base 3.
void half_cell_offset(int point, int d[3]) {
  // For example, order 13 gives 1, 1, 1, the middle of the cell. Each digit runs 0 to 2, and 2
  // lies on the upper face.
  const int order = mt_lattice_order(point);
  d[0] = order % 3;
  d[1] = (order / 3) % 3;
  d[2] = order / 9;
}

// The place of every point and tetrahedron edge of a cell. A point or edge
// is owned by the cell at floor(min offset / 2) on each axis, and is known
// there by its offsets from that cell's lower corner; the distinct shapes
// that do not touch the centre are the 19 shared places, numbered in the
// order first met below.
struct place_table {
  mt_lattice_place place[15 + 15 * 15];
  int on_y_face = 0;  // shared places on the owner's lower y face

  place_table() {
    std::memset(place, 0, sizeof place);
    int shapes[mt_lattice_shared_places][6];
    int nshapes = 0;
    // Called with a == b for a point, so both halves of its shape are equal and points and edges
    // share one numbering.
    auto settle = [&](int entity, int a, int b) {
      int da[3], db[3];
      half_cell_offset(a, da);
      half_cell_offset(b, db);
      mt_lattice_place& at = place[entity];
      if (a == 8 || b == 8) {
        // The centre is inner place 8, its edge to point c inner place c.
        at.inner = 1;
        at.slot = static_cast<signed char>(a == 8 ? b : a);
        return;
      }
      int o[3], shape[6];
      for (int ax = 0; ax < 3; ++ax) {
        // The quotient is 1 only when both ends have offset 2. An edge on the upper face (2, 2)
        // thus goes to the next cell with shape 0, 0, while 1, 2 stays here unchanged. Equal
        // entities seen from neighbouring cells so get the same shape.
        o[ax] = std::min(da[ax], db[ax]) / 2;
        shape[ax] = da[ax] - 2 * o[ax];
        shape[3 + ax] = db[ax] - 2 * o[ax];
      }
      // An edge is the same whichever endpoint is named first.
      if (std::lexicographical_compare(shape + 3, shape + 6, shape, shape + 3)) {
        std::swap_ranges(shape, shape + 3, shape + 3);
      }
      int s = 0;
      while (s < nshapes && !std::equal(shape, shape + 6, shapes[s])) ++s;
      if (s == nshapes) std::copy(shape, shape + 6, shapes[nshapes++]);
      at.inner = 0;
      at.di = static_cast<signed char>(o[0]);
      at.dj = static_cast<signed char>(o[1]);
      at.dk = static_cast<signed char>(o[2]);
      at.slot = static_cast<signed char>(s);
      at.on_y_face = static_cast<signed char>(shape[1] == 0 && shape[4] == 0);
    };
    for (int a = 0; a < 15; ++a) settle(a, a, a);
    for (int k = 0; k < 24; ++k) {
      for (int m = 0; m < 4; ++m) {
        for (int n = 0; n < 4; ++n) {
          const int a = mt_tetrahedron_point(k, m);
          const int b = mt_tetrahedron_point(k, n);
          // The loops meet every pair of corners in both orders and also m == n. The strict
          // comparison keeps one order and drops the equal pairs; an edge common to several
          // tetrahedra is simply settled again to the same result.
          if (mt_lattice_order(a) < mt_lattice_order(b)) settle(mt_lattice_edge(a, b), a, b);
        }
      }
    }
    // Each shape's place within its group (on the lower y face or not), in shape order.
    int group_slot[mt_lattice_shared_places];
    // Two counters, indexed by whether the shape lies on the face: shapes flagged 1, 0, 1 get
    // group slots 0, 0, 1.
    int in_group[2] = {0, 0};
    for (int sh = 0; sh < nshapes; ++sh) {
      const int face = shapes[sh][1] == 0 && shapes[sh][4] == 0;
      group_slot[sh] = in_group[face]++;
    }
    on_y_face = in_group[1];
    for (mt_lattice_place& at : place) {
      if (!at.inner) at.group_slot = static_cast<signed char>(group_slot[at.slot]);
    }
  }
};

// Makes room for `needed` items of `size` bytes, at least doubling; false when memory runs out.
template <class T>
bool grow_buffer(T** data, long* capacity, long needed, size_t size = sizeof(T)) {
  if (needed <= *capacity) return true;
  // A capacity of 1024 with 1025 needed becomes 2048, while 5000 needed becomes 5000 at once.
  // Capacity counts items, not bytes, so a caller must pass the same size for a buffer each time.
  const long want = std::max(needed, std::max(1024L, *capacity * 2));
  void* p = util::host_realloc(*data, static_cast<size_t>(want) * size);
  // The pointer and capacity stay as they were, so the owner's destructor still frees the old
  // block.
  if (p == nullptr) return false;
  *data = static_cast<T*>(p);
  *capacity = want;
  return true;
}

const place_table& places() {
  // A function-local static is built once even when several rows ask for it first from different
  // threads.
  static const place_table table;
  return table;
}

}  // namespace

const mt_lattice_place* mt_lattice_places() { return places().place; }

int mt_lattice_places_on_y_face() { return places().on_y_face; }

mt_indexed_mesh::~mt_indexed_mesh() { mt_indexed_mesh_clear(this); }

// Zeroing the capacities along with the pointers lets the next growth start again from an empty
// buffer. The message is kept.
void mt_indexed_mesh_clear(mt_indexed_mesh* mesh) {
  std::free(mesh->vertices);
  std::free(mesh->faces);
  mesh->vertices = nullptr;
  mesh->faces = nullptr;
  mesh->nvertices = 0;
  mesh->nfaces = 0;
  mesh->vertex_capacity = 0;
  mesh->face_capacity = 0;
}

mt_row_vertices::~mt_row_vertices() {
  std::free(data);
  std::free(inner_ranks);
}

// A failure is sticky until extract_row resets it. push then drops the vertex, rank_row skips the
// ranking, and lay_out_plane turns the flag into a message on one thread.
bool mt_row_vertices::grow() {
  if (!grow_buffer(&data, &capacity, size + 1)) failed = true;
  return !failed;
}

// The mesh and the sink are only pointed to and are not freed here.
mt_lattice_builder::~mt_lattice_builder() {
  std::free(numbers);
  delete[] rows;
  std::free(corners);
  std::free(areas);
}

bool mt_lattice_builder::begin(const marchingtet_pars& pars, mt_indexed_mesh* out) {
  mesh = out;
  nx = pars.nx;
  ny = pars.ny;
  nz = pars.nz;
  face_places = mt_lattice_places_on_y_face();
  body_places = mt_lattice_shared_places - face_places;
  // One owner column more than there are cells, since places on the upper x face of the last cell
  // belong to the column after it. The extra owner row in plane_places does the same for y. With
  // nx = ny = 1 a row has 38 places and a plane 76.
  row_places = (nx + 1) * mt_lattice_shared_places;
  plane_places = (ny + 1) * row_places;
  numbers = static_cast<int*>(util::host_malloc(static_cast<size_t>(2 * plane_places) * sizeof(int)));
  rows = new (std::nothrow) mt_row_vertices[static_cast<size_t>(ny)];
  if (numbers == nullptr || rows == nullptr) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the vertex numbers of one plane");
    return false;
  }
  // -1 cannot be confused with a mark, whose largest value is -2.
  std::fill(numbers, numbers + 2 * plane_places, -1);
  return true;
}

namespace {

// The table's mark of a place a row used first: its rank there and the plane's parity.
constexpr long max_rank = (INT_MAX - 3) / 2;
// Rank 5 in plane 3 gives -(2 + 10 + 1) = -13; reading it back, 13 - 2 = 11 yields rank 11 >> 1 =
// 5 and parity 1. At max_rank with odd k the magnitude is exactly INT_MAX.
int place_mark(long rank, long k) { return static_cast<int>(-(2 + 2 * rank + (k & 1))); }
bool marked(int v) { return v <= -2; }
long mark_rank(int v) { return (-2L - v) >> 1; }
bool mark_of_plane(int v, long k) { return ((-2L - v) & 1) == (k & 1); }

}  // namespace

// Must run after every row of plane k - 1 has been written, because write_row still reads the
// marks cleared here, and before lay_out_plane(k), because first_vertex must still be that of
// plane k - 1.
void mt_lattice_builder::rank_row(long j, long k) {
  mt_row_vertices& row = rows[j];
  // The row's places of owner plane k - 1, in the half that serves owner
  // plane k + 1 from now on: those on owner row j + 1's lower y face and
  // owner row j's others (row 0: all of owner row 0's).
  int* stale = numbers + ((k + 1) & 1) * plane_places;
  const long faces = (nx + 1) * face_places;
  int* own = stale + j * row_places;
  // The face places come first in an owner row, so the two runs are the tail of row j and the head
  // of row j + 1. No two rows clear the same place, which lets them run at the same time.
  std::fill(own + (j == 0 ? 0 : faces), own + row_places, -1);
  std::fill(own + row_places, own + row_places + faces, -1);
  row.new_vertices = 0;
  // A rank is below row.size, so this bound keeps every mark within an int. lay_out_plane reports
  // both cases.
  if (row.failed || row.size > max_rank) return;
  if (!grow_buffer(&row.inner_ranks, &row.inner_capacity, row.inner)) {
    row.failed = true;
    return;
  }
  long fresh = 0;
  long inner_seen = 0;
  for (long r = 0; r < row.size; ++r) {
    mt_row_vertices::entry& e = row.data[r];
    // Row j - 1 may be writing this place right now, so it is looked up only in write_row.
    if (e.kind == mt_row_vertices::row_below) continue;
    if (e.where < 0) {
      const long m = -(e.where + 1);
      // extract_row hands out m in increasing order, so an inner vertex is new exactly when m
      // equals the count seen. The sequence 0, 1, 0, 2 is fresh, fresh, repeated, fresh.
      if (m == inner_seen) {
        row.inner_ranks[inner_seen++] = fresh;
        e.kind = mt_row_vertices::fresh;
        e.where = fresh++;
      } else {
        e.kind = mt_row_vertices::repeated;
        e.where = row.inner_ranks[m];
      }
      continue;
    }
    int& place = numbers[e.where];
    // An unused place takes this row's next rank. The mark stays for later uses in this row, for
    // row j + 1 and for plane k + 1.
    if (!marked(place)) {
      place = place_mark(fresh, k);
      e.kind = mt_row_vertices::fresh;
      e.where = fresh++;
    } else if (mark_of_plane(place, k)) {
      e.kind = mt_row_vertices::repeated;
      e.where = mark_rank(place);
    } else {
      // The other parity means this same row used the place in plane k - 1. first_vertex has not
      // moved on yet, so the sum is already the final number.
      e.kind = mt_row_vertices::numbered;
      e.where = row.first_vertex + mark_rank(place);
    }
  }
  row.new_vertices = fresh;
}

// Everything that can fail for lack of memory happens here, before the rows are written, so the
// buffers do not move while several threads write into them.
bool mt_lattice_builder::lay_out_plane(long) {
  long faces = 0;
  long fresh = 0;
  const long first_vertex = vertex_base + mesh->nvertices;
  for (long j = 0; j < ny; ++j) {
    mt_row_vertices& row = rows[j];
    if (row.failed) {
      std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the triangles of one row of cells");
      return false;
    }
    if (row.size > max_rank) {
      std::snprintf(mesh->message, sizeof mesh->message, "more than %ld triangle vertices in one row of cells",
                    max_rank);
      return false;
    }
    // With rows of 6 and 9 entries, 4 and 5 new vertices and a first number of 100, row 1 begins
    // at entry 6 and vertex 104, and the plane has 5 faces and 9 vertices.
    row.first_entry = 3 * faces;
    // Saved before it is overwritten: the row above may still refer to vertices that this row
    // numbered in the previous plane.
    row.last_first_vertex = row.first_vertex;
    row.first_vertex = first_vertex + fresh;
    row.lost = false;
    faces += row.size / 3;
    fresh += row.new_vertices;
  }
  if (!grow_buffer(&mesh->faces, &mesh->face_capacity, mesh->nfaces + faces, 3 * sizeof(int)) ||
      !grow_buffer(&mesh->vertices, &mesh->vertex_capacity, mesh->nvertices + fresh, 3 * sizeof(float))) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the mesh (%ld faces so far)", mesh->nfaces);
    return false;
  }
  const bool with_corners = sink != nullptr && sink->corners;
  if (with_corners && !grow_buffer(&corners, &corner_capacity, faces, 9 * sizeof(float))) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the corners of one plane's faces");
    return false;
  }
  const bool with_areas = sink != nullptr && sink->areas;
  if (with_areas && !grow_buffer(&areas, &area_capacity, faces)) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the areas of one plane's faces");
    return false;
  }
  // Counts the vertices already given to a sink too, since the numbers run on across planes even
  // when the record is emptied.
  if (first_vertex + fresh > INT_MAX) {
    std::snprintf(mesh->message, sizeof mesh->message, "more than %d vertices: too many for int vertex numbers",
                  INT_MAX);
    return false;
  }
  // The mesh's own counts stay unchanged until hand_over, because write_row and format_row use
  // them as the plane's starting position.
  plane_faces = faces;
  plane_vertices = fresh;
  return true;
}

void mt_lattice_builder::write_row(long j, long k) {
  mt_row_vertices& row = rows[j];
  const long first = row.first_vertex;
  // The record's first vertex has number vertex_base, so that is taken off to get a position in
  // the buffer.
  float* vertex = mesh->vertices + 3 * (first - vertex_base);
  int* face = mesh->faces + 3 * mesh->nfaces + row.first_entry;
  float* corner = sink != nullptr && sink->corners ? corners + 3 * row.first_entry : nullptr;
  if (sink != nullptr && sink->areas) {
    // The float triangle of the face's corners, as a writer from the corners computes it.
    float* area = areas + row.first_entry / 3;
    for (long r = 0; r + 2 < row.size; r += 3) {
      triangle t;
      for (int v = 0; v < 3; ++v) t.p[v] = row.data[r + v].p;
      *area++ = t.area();
    }
  }
  for (long r = 0; r < row.size; ++r) {
    const mt_row_vertices::entry& e = row.data[r];
    if (corner != nullptr) {
      *corner++ = e.p.x;
      *corner++ = e.p.y;
      *corner++ = e.p.z;
    }
    // For a vertex numbered in the previous plane this is already the answer, which is why the
    // default case does nothing.
    long number = e.where;
    switch (e.kind) {
      case mt_row_vertices::fresh:
        *vertex++ = e.p.x;
        *vertex++ = e.p.y;
        *vertex++ = e.p.z;
        number = first + e.where;
        break;
      case mt_row_vertices::repeated: number = first + e.where; break;
      case mt_row_vertices::row_below: {
        const int place = numbers[e.where];
        // j - 1 exists because extract_row gives this kind only for j > 0.
        const mt_row_vertices& below = rows[j - 1];
        // 0 is just a filler; hand_over sees the flag and rejects the plane before its faces are
        // counted.
        if (!marked(place)) {
          row.lost = true;
          number = 0;
        } else {
          // Mark -13 holds rank 5 and odd parity. In plane 3 with first_vertex 100 it gives 105;
          // in plane 4 with last_first_vertex 40 it gives 45.
          number = (mark_of_plane(place, k) ? below.first_vertex : below.last_first_vertex) + mark_rank(place);
        }
        break;
      }
      default: break;
    }
    face[r] = static_cast<int>(number);
  }
}

bool mt_lattice_builder::sink_lay_out(long k) {
  if (sink == nullptr || sink->lay_out == nullptr) return true;
  if (sink->lay_out(sink->context, k, plane_vertices, plane_faces)) return true;
  // An empty message tells the caller that the sink refused, as opposed to running out of memory
  // or numbers.
  mesh->message[0] = '\0';
  return false;
}

// Needs the row's write_row done first. The sink gets a view into the shared buffers, plus the
// row's vertex and face offsets counted from the start of the plane.
void mt_lattice_builder::format_row(long j, long k) {
  if (sink == nullptr || sink->format == nullptr) return;
  const mt_row_vertices& row = rows[j];
  const long plane_first = vertex_base + mesh->nvertices;
  const long face_at = row.first_entry / 3;
  mt_mesh_plane part;
  part.k = k;
  part.first_vertex = row.first_vertex;
  part.vertices = mesh->vertices + 3 * (row.first_vertex - vertex_base);
  part.nvertices = row.new_vertices;
  part.faces = mesh->faces + 3 * mesh->nfaces + row.first_entry;
  part.corners = sink->corners ? corners + 9 * face_at : nullptr;
  part.areas = sink->areas ? areas + face_at : nullptr;
  part.nfaces = row.size / 3;
  sink->format(sink->context, part, row.first_vertex - plane_first, face_at);
}

bool mt_lattice_builder::hand_over(long k) {
  for (long j = 0; j < ny; ++j) {
    // Checked after all rows are done, on one thread, so that write_row needs no shared flag.
    if (rows[j].lost) {
      std::snprintf(mesh->message, sizeof mesh->message, "plane %ld: a vertex that no row of cells numbered", k);
      return false;
    }
  }
  const bool with_corners = sink != nullptr && sink->corners;
  const long first_vertex = vertex_base + mesh->nvertices;
  const long nv = first_vertex + plane_vertices;
  mesh->nvertices = nv - vertex_base;
  mesh->nfaces += plane_faces;
  // Without a sink the counts keep growing and vertex_base stays put, so the record collects the
  // whole mesh.
  if (sink == nullptr) return true;
  mt_mesh_plane plane;
  plane.k = k;
  plane.first_vertex = first_vertex;
  // With a sink the counts were zero before this plane, so the start of each buffer is the start
  // of the plane.
  plane.vertices = mesh->vertices;
  plane.nvertices = mesh->nvertices;
  plane.faces = mesh->faces;
  plane.corners = with_corners ? corners : nullptr;
  plane.areas = sink->areas ? areas : nullptr;
  plane.nfaces = mesh->nfaces;
  if (!sink->take(sink->context, plane)) {
    mesh->message[0] = '\0';
    return false;
  }
  // Only a plane the sink took moves the base on: base 100 with 9 new vertices becomes 109. The
  // buffers keep their capacity and the next plane overwrites them, so the views passed to the
  // sink last only until then.
  vertex_base = nv;
  mesh->nvertices = 0;
  mesh->nfaces = 0;
  return true;
}

}  // namespace fractallevelset
}  // namespace ruvidez
