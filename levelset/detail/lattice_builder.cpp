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

  place_table() {
    std::memset(place, 0, sizeof place);
    int shapes[mt_lattice_shared_places][6];
    int nshapes = 0;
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
    };
    for (int a = 0; a < 15; ++a) settle(a, a, a);
    for (int k = 0; k < 24; ++k) {
      for (int m = 0; m < 4; ++m) {
        for (int n = 0; n < 4; ++n) {
          const int a = mt_tetrahedron_point(k, m);
          const int b = mt_tetrahedron_point(k, n);
          if (mt_lattice_order(a) < mt_lattice_order(b)) settle(mt_lattice_edge(a, b), a, b);
        }
      }
    }
  }
};

// Makes room for `needed` items of `size` bytes, at least doubling; false when memory runs out.
template <class T>
bool grow_buffer(T** data, long* capacity, long needed, size_t size = sizeof(T)) {
  if (needed <= *capacity) return true;
  const long want = std::max(needed, std::max(1024L, *capacity * 2));
  void* p = util::host_realloc(*data, static_cast<size_t>(want) * size);
  if (p == nullptr) return false;
  *data = static_cast<T*>(p);
  *capacity = want;
  return true;
}

}  // namespace

const mt_lattice_place& mt_place_of(int entity) {
  static const place_table table;
  return table.place[entity];
}

mt_indexed_mesh::~mt_indexed_mesh() { mt_indexed_mesh_clear(this); }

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

mt_row_vertices::~mt_row_vertices() { std::free(data); }

bool mt_row_vertices::grow() {
  if (!grow_buffer(&data, &capacity, size + 1)) failed = true;
  return !failed;
}

mt_lattice_builder::~mt_lattice_builder() {
  std::free(numbers);
  delete[] rows;
  std::free(inner_numbers);
  std::free(corners);
}

bool mt_lattice_builder::begin(const marchingtet_pars& pars, mt_indexed_mesh* out) {
  mesh = out;
  nx = pars.nx;
  ny = pars.ny;
  nz = pars.nz;
  plane_places = (nx + 1) * (ny + 1) * mt_lattice_shared_places;
  numbers = static_cast<int*>(util::host_malloc(static_cast<size_t>(2 * plane_places) * sizeof(int)));
  rows = new (std::nothrow) mt_row_vertices[static_cast<size_t>(ny)];
  if (numbers == nullptr || rows == nullptr) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the vertex numbers of one plane");
    return false;
  }
  std::fill(numbers, numbers + 2 * plane_places, -1);
  return true;
}

bool mt_lattice_builder::number_plane(long k) {
  long faces = 0;
  long inner = 0;
  for (long j = 0; j < ny; ++j) {
    if (rows[j].failed) {
      std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the triangles of one row of cells");
      return false;
    }
    faces += rows[j].size / 3;
    inner = std::max(inner, rows[j].inner);
  }
  // Room for the plane's faces and for as many new vertices as it could have.
  if (!grow_buffer(&inner_numbers, &inner_capacity, inner) ||
      !grow_buffer(&mesh->faces, &mesh->face_capacity, mesh->nfaces + faces, 3 * sizeof(int)) ||
      !grow_buffer(&mesh->vertices, &mesh->vertex_capacity, mesh->nvertices + 3 * faces, 3 * sizeof(float))) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the mesh (%ld faces so far)", mesh->nfaces);
    return false;
  }
  const bool with_corners = sink != nullptr && sink->corners;
  if (with_corners && !grow_buffer(&corners, &corner_capacity, faces, 9 * sizeof(float))) {
    std::snprintf(mesh->message, sizeof mesh->message, "out of memory for the corners of one plane's faces");
    return false;
  }
  const long first_vertex = vertex_base + mesh->nvertices;
  long nv = first_vertex;
  int* face = mesh->faces + 3 * mesh->nfaces;
  float* vertex = mesh->vertices + 3 * mesh->nvertices;
  float* corner = corners;
  for (long j = 0; j < ny; ++j) {
    const mt_row_vertices& row = rows[j];
    long inner_seen = 0;
    for (long r = 0; r < row.size; ++r) {
      const mt_row_vertices::entry& e = row.data[r];
      long number;
      if (e.where >= 0) {
        number = numbers[e.where];
        if (number < 0) {
          number = nv++;
          numbers[e.where] = static_cast<int>(number);
          *vertex++ = e.p.x;
          *vertex++ = e.p.y;
          *vertex++ = e.p.z;
        }
      } else {
        const long m = -(e.where + 1);
        if (m == inner_seen) {
          inner_numbers[inner_seen++] = nv++;
          *vertex++ = e.p.x;
          *vertex++ = e.p.y;
          *vertex++ = e.p.z;
        }
        number = inner_numbers[m];
      }
      *face++ = static_cast<int>(number);
      if (with_corners) {
        *corner++ = e.p.x;
        *corner++ = e.p.y;
        *corner++ = e.p.z;
      }
    }
    if (nv > INT_MAX) {
      std::snprintf(mesh->message, sizeof mesh->message, "more than %d vertices: too many for int vertex numbers",
                    INT_MAX);
      return false;
    }
  }
  mesh->nvertices = nv - vertex_base;
  mesh->nfaces += faces;
  // Owner plane k is done with; its half of the table serves owner plane k + 2.
  int* done = numbers + (k & 1) * plane_places;
  std::fill(done, done + plane_places, -1);
  if (sink == nullptr) return true;
  mt_mesh_plane plane;
  plane.k = k;
  plane.first_vertex = first_vertex;
  plane.vertices = mesh->vertices;
  plane.nvertices = mesh->nvertices;
  plane.faces = mesh->faces;
  plane.corners = with_corners ? corners : nullptr;
  plane.nfaces = mesh->nfaces;
  if (!sink->take(sink->context, plane)) {
    mesh->message[0] = '\0';
    return false;
  }
  vertex_base = nv;
  mesh->nvertices = 0;
  mesh->nfaces = 0;
  return true;
}

}  // namespace fractallevelset
}  // namespace ruvidez
