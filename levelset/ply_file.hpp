// PLY files of an indexed mesh (indexed_mesh.hpp): binary,
// little-endian, the format MeshLab, ParaView, Blender, VTK, meshio and
// trimesh all read, with every vertex stored once.
//
// Layout, fixed by the PLY format: the ASCII header
//   ply / format binary_little_endian 1.0 / comment ruvidez level set mesh /
//   element vertex V / property float x / property float y / property float z /
//   element face F / property list uchar int vertex_indices / end_header
// (one line each), then V vertices of three float32, then F faces of one
// uint8 count (3) and three int32 vertex numbers: 12 bytes a vertex and 13
// a face, about a third of binary STL's 50 bytes a facet. The caller may
// add comment lines after the library's own (a tool states its parameters
// there) and per-vertex normals: then "property float nx / ny / nz" follow
// z, and a vertex is 24 bytes. Counts are 64-bit throughout.
//
// The writers return kelcu_success, or kelcu_failure when the file cannot be
// opened or a write, the flush or the close fails: a mesh that did not reach
// the file is never reported as saved. A failed file is left as it is;
// callers that must not leave one write to a temporary name and rename.
#pragma once

#include <cstdio>

#include "levelset/indexed_mesh.hpp"

namespace ruvidez {
namespace fractallevelset {

int save_ply(const mt_indexed_mesh& mesh, const char* path);

// The same on a stream the caller opened for writing; it is flushed, not closed.
int save_ply_stream(const mt_indexed_mesh& mesh, FILE* fp);

struct mt_ply_extras {
  const char* comments = nullptr;  // lines (separated by '\n'), each written as "comment LINE"
  const float* normals = nullptr;  // 3 floats a vertex (mt_vertex_normals, mesh_files.hpp), or none
};
int save_ply_stream(const mt_indexed_mesh& mesh, FILE* fp, const mt_ply_extras& extras);

// The pieces of that file, for a writer that has the mesh a part at a time
// (mesh_stream.hpp): the header for the given counts (normals: whether the
// vertices carry them), false when a write failed; and n faces' 13-byte
// records.
bool write_ply_header(FILE* fp, long nvertices, long nfaces, const char* comments, bool normals);
void mt_ply_face_records(const int* faces, long n, unsigned char* out);

}  // namespace fractallevelset
}  // namespace ruvidez
