// bagoftriangles: the host container of a finished mesh, and its STL writers.
//
// trianglebuffer holds 9 floats per triangle (x, y, z of the first, second
// and third vertex); the number of triangles is length / 9, and floats past
// the last whole triangle belong to none. The vertex order carries the
// orientation, so every facet normal written is (p1 - p0) x (p2 - p0)
// normalised, or (0, 0, 0) for a degenerate triangle. The bag owns its
// buffer; it is filled by the mesh pass and never copied.
//
// The files hold the facets as they are, each with its own three vertices
// (STL has no shared vertices). The mesh pass writes the lattice cut points
// (kelcufracls_mtcube.hpp), so facets of neighbouring cells share their
// vertices bit for bit and a reader that welds exactly equal vertices gets
// a closed surface wherever it stays inside the box.
//
// Both writers stream one facet at a time through buffered stdio and hold no
// second copy of the mesh. They return kelcu_success, or kelcu_failure when
// the file cannot be opened, or when a write or the close fails (a full
// disk): a mesh that did not reach the disk is never reported as saved. A
// file that failed part way is left as it is; callers that must not leave a
// partial file write to a temporary name and rename.
#pragma once

#include <cstdio>

#include "array/kelcuarray.hpp"
#include "levelset/kelcufracls_tetrahedron.hpp"

namespace ruvidez {
namespace fractallevelset {

struct bagoftriangles {
  cuarray<float> trianglebuffer;

  bagoftriangles();
  ~bagoftriangles();
  bagoftriangles(const bagoftriangles&) = delete;
  bagoftriangles& operator=(const bagoftriangles&) = delete;

  // Whole triangles held: length / 9.
  int triangle_count() const { return trianglebuffer.length / 9; }

  // ASCII STL: "solid levelset", then per triangle "facet normal %1.6g %1.6g %1.6g",
  // "\touter loop", three "\t\tvertex %1.6g %1.6g %1.6g", "\tendloop", "endfacet",
  // and "endsolid levelset". The numbers are the stored floats with six
  // significant digits; readers and earlier meshes are compared against this text.
  int save_stl(const char* path) const;
};

// Triangle i of the bag (0 <= i < triangle_count()).
triangle bag_triangle(const bagoftriangles& bag, int i);

// Binary STL of the same facets: an 80-byte header that does not begin with
// "solid" (readers take such files for ASCII), the facet count as a
// little-endian uint32, then 50 bytes a facet: normal and three vertices as
// little-endian float32, and a zero uint16 attribute.
int save_stl_binary(const bagoftriangles& bag, const char* path);

// The binary STL's bytes, for writers that place them themselves (a file
// written by several processes at their offsets): the 84 bytes that open the
// file (the header and the facet count), and a facet's 50 bytes.
constexpr int stl_binary_header_bytes = 84;
constexpr int stl_binary_facet_bytes = 50;
void stl_binary_header(unsigned int facets, unsigned char out[stl_binary_header_bytes]);
void stl_binary_facet(const triangle& t, unsigned char out[stl_binary_facet_bytes]);

// The same two formats on a stream the caller opened for writing (a pipe, a
// device, standard output). They write and flush fp but leave it open, and
// return kelcu_failure when a write or the flush failed (a reader that went
// away, a full disk); the caller still closes fp and checks that close.
int save_stl_stream(const bagoftriangles& bag, FILE* fp);
int save_stl_binary_stream(const bagoftriangles& bag, FILE* fp);

}  // namespace fractallevelset
}  // namespace ruvidez
