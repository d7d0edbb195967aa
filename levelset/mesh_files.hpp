// The indexed mesh's other files (indexed_mesh.hpp; PLY is in
// ply_file.hpp): binary STL, Wavefront OBJ and binary glTF, and
// the per-vertex normals that PLY, OBJ and glTF can carry.
//
// - Binary STL: the 84 bytes and 50-byte facets of stl_binary_facet
//   (kelcufracls_bagoftriangles.hpp), each face's vertices and unit normal,
//   faces in the mesh's order. The format counts facets in a uint32, so a
//   mesh of more than 2^32 - 1 faces is refused (kelcu_failure, nothing
//   written): PLY has no such limit.
// - OBJ: "v x y z" lines (and "vn" lines with normals), then "f a b c" (or
//   "f a//a b//b c//c") with vertex numbers from 1, as the format counts.
//   Coordinates print with 9 significant digits, which give the float back.
// - Binary glTF 2.0 (.glb): a 12-byte header, a JSON chunk naming one
//   triangle primitive, and a binary chunk holding the positions (float32
//   VEC3, with the min and max the format requires), the indices (uint32)
//   and, when given, the normals. The container counts its bytes in a
//   uint32, so a mesh whose file would pass 4 GiB is refused. An empty mesh
//   is a valid file with one empty scene.
//
// Faces keep their orientation (the right-hand normal points towards larger
// values, outwards), which is glTF's front face too. The writers flush fp and
// leave it open; they return kelcu_failure when a write or the flush failed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "levelset/indexed_mesh.hpp"

namespace ruvidez {
namespace fractallevelset {

// The most faces binary STL can count.
constexpr long mt_stl_binary_max_facets = 4294967295L;

// Per-vertex normals, 3 floats a vertex: the sum of the faces' cross
// products around each vertex (weights proportional to the faces' areas),
// formed in double in face order, scaled to unit length; a vertex of no
// face gets (0, 0, 0). Returns a std::malloc'd buffer the caller frees, or
// nullptr when memory runs out (or the mesh has no vertex).
float* mt_vertex_normals(const mt_indexed_mesh& mesh);

int save_stl_binary_stream(const mt_indexed_mesh& mesh, FILE* fp);

// normals: nullptr, or 3 floats a vertex (mt_vertex_normals).
int save_obj_stream(const mt_indexed_mesh& mesh, const float* normals, FILE* fp);
int save_glb_stream(const mt_indexed_mesh& mesh, const float* normals, FILE* fp);

// The size of the .glb file save_glb_stream writes.
std::uint64_t mt_glb_bytes(const mt_indexed_mesh& mesh, bool normals);

}  // namespace fractallevelset
}  // namespace ruvidez
