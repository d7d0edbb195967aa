// Simplifying an indexed triangle mesh to a share of its faces, so that it
// stays what it was: a closed (where it was closed), consistently oriented
// 2-manifold, with no zero-area face and no two vertices at one position.
//
// The simplifier is OpenMesh's decimater (Debian's libopenmesh-dev) with a
// quadric error priority: halfedge collapses, each checked by the mesh's
// link condition (is_collapse_ok), so no edge ever gets a third face and no
// two faces come to share all three vertices. A collapse removes one vertex
// and keeps the other where it is, so every vertex left is an input vertex,
// bit for bit. On top of that, these collapses are refused:
//   - one that removes a locked vertex, or a vertex on the mesh's boundary
//     (an edge with one face): the boundary stays exactly as it was;
//   - one that would join two locked or boundary vertices by an edge they did
//     not have: pieces simplified apart and joined along their locked
//     vertices then meet in edges of two faces each, never four;
//   - one that turns a face by more than 60 degrees or leaves it without
//     area (in double).
// So a mesh cut into slabs, each simplified with the vertices it shares
// with its neighbours locked, joins into a mesh with these same properties.
//
// Kept in a library of its own (ruvidez_simplify), so that the main library
// does not depend on OpenMesh. Nothing here prints or throws: whatever
// OpenMesh throws is caught and becomes a failure with a message.
#pragma once

#include "levelset/indexed_mesh.hpp"

namespace ruvidez {
namespace fractallevelset {

// The mesh to simplify: 3 floats a vertex, 3 vertex numbers a face (the
// indexed mesh's layout), and for each vertex whether it must stay (nonzero),
// or null for none.
struct mt_simplify_input {
  const float* vertices = nullptr;
  long nvertices = 0;
  const int* faces = nullptr;
  long nfaces = 0;
  const unsigned char* locked = nullptr;
};

// Simplifies the mesh towards ceil(ratio * nfaces) faces (0 < ratio <= 1;
// locked and boundary vertices may leave more) into *out (emptied first):
// the vertices left, in their input order, and the faces left, each with
// its input orientation. With vertex_map (nvertices ints), also each input
// vertex's number in *out, or -1 when it was removed.
// Returns kelcu_success, or kelcu_failure with out->message set and *out
// empty: a bad ratio, a face naming a vertex that does not exist, a mesh
// that is not a 2-manifold (an edge with more than two faces, two fans at
// one vertex), or memory ran out.
int mt_simplify_mesh(const mt_simplify_input& in, double ratio, mt_indexed_mesh* out, int* vertex_map);

}  // namespace fractallevelset
}  // namespace ruvidez
