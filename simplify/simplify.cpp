// The simplifier of one indexed mesh with locked vertices (simplify.hpp),
// through OpenMesh's decimater.
#include "simplify/simplify.hpp"

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Core/System/omstream.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModBaseT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace {

// Positions as the indexed mesh has them (float), so a vertex that stays is
// the input's bit for bit; the decimater needs the status bits.
struct om_traits : OpenMesh::DefaultTraits {
  VertexAttributes(OpenMesh::Attributes::Status);
  EdgeAttributes(OpenMesh::Attributes::Status);
  FaceAttributes(OpenMesh::Attributes::Status);
};
using om_mesh = OpenMesh::TriMesh_ArrayKernelT<om_traits>;

struct vec3d {
  double x, y, z;
};

vec3d to_double(const om_mesh::Point& p) { return {p[0], p[1], p[2]}; }

vec3d normal_of(const vec3d& a, const vec3d& b, const vec3d& c) {
  const vec3d u = {b.x - a.x, b.y - a.y, b.z - a.z};
  const vec3d v = {c.x - a.x, c.y - a.y, c.z - a.z};
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

double dot(const vec3d& a, const vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The largest turn of a face's normal that a collapse may cause (60 degrees).
constexpr double min_normal_cosine = 0.5;

// The decimater's constraint module (OpenMesh's extension point is a class
// derived from its module base; this one only says yes or no). Locked
// vertices, boundary ones included, are never removed (the decimater itself
// checks the lock of the vertex a collapse removes); this refuses the
// collapses that would join two of them by a new edge, or fold a face or
// leave it without area.
template <typename MeshT>
class ModSafeJoinT : public OpenMesh::Decimater::ModBaseT<MeshT> {
 public:
  DECIMATING_MODULE(ModSafeJoinT, MeshT, SafeJoin);

  explicit ModSafeJoinT(MeshT& mesh) : Base(mesh, true) {}

  float collapse_priority(const CollapseInfo& ci) override {
    Mesh& m = Base::mesh();
    const bool kept_locked = m.status(ci.v1).locked();
    for (auto vv : m.vv_range(ci.v0)) {
      if (kept_locked && vv != ci.v1 && m.status(vv).locked() && !m.find_halfedge(ci.v1, vv).is_valid()) {
        return Base::ILLEGAL_COLLAPSE;
      }
    }
    const vec3d moved = to_double(m.point(ci.v1));
    for (auto f : m.vf_range(ci.v0)) {
      if (f == ci.fl || f == ci.fr) continue;  // these two go with the collapsed edge
      vec3d before[3];
      vec3d after[3];
      int i = 0;
      for (auto fv : m.fv_range(f)) {
        before[i] = to_double(m.point(fv));
        after[i] = fv == ci.v0 ? moved : before[i];
        ++i;
      }
      const vec3d n0 = normal_of(before[0], before[1], before[2]);
      const vec3d n1 = normal_of(after[0], after[1], after[2]);
      const double l1 = dot(n1, n1);
      if (!(l1 > 0.0)) return Base::ILLEGAL_COLLAPSE;
      if (!(dot(n0, n1) > min_normal_cosine * std::sqrt(dot(n0, n0) * l1))) return Base::ILLEGAL_COLLAPSE;
    }
    return Base::LEGAL_COLLAPSE;
  }
};

// Whether the faces make an oriented 2-manifold (with boundary): no face
// with a vertex twice, no directed edge in two faces (so an edge has at most
// two faces, once each way), and the faces around each vertex one fan, their
// far edges one chain or one loop. OpenMesh's add_face asserts on some of
// these instead of refusing the face, so they are checked first.
bool is_oriented_manifold(const mt_simplify_input& in) {
  const long nf = in.nfaces;
  std::vector<long> first(static_cast<size_t>(in.nvertices + 1), 0);
  for (long f = 0; f < nf; ++f) {
    const int* c = in.faces + 3 * f;
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) return false;
    for (int i = 0; i < 3; ++i) ++first[static_cast<size_t>(c[i]) + 1];
  }
  for (long v = 0; v < in.nvertices; ++v) first[v + 1] += first[v];
  // For each vertex, the far edge (a, b) of each of its faces (v, a, b) in their turning order.
  std::vector<std::pair<int, int>> link(static_cast<size_t>(3 * nf));
  std::vector<long> fill(first.begin(), first.end() - 1);
  for (long f = 0; f < nf; ++f) {
    const int* c = in.faces + 3 * f;
    for (int i = 0; i < 3; ++i) link[static_cast<size_t>(fill[c[i]]++)] = {c[(i + 1) % 3], c[(i + 2) % 3]};
  }
  for (long v = 0; v < in.nvertices; ++v) {
    const auto begin = link.begin() + first[v];
    const auto end = link.begin() + first[v + 1];
    const long n = first[v + 1] - first[v];
    if (n == 0) continue;
    // No two faces leave v along one edge or come back along one (a directed edge twice).
    for (auto e = begin; e != end; ++e) {
      for (auto g = e + 1; g != end; ++g) {
        if (g->first == e->first || g->second == e->second) return false;
      }
    }
    // One chain: walk from the edge no other edge ends at (or from any on a loop) and meet all n.
    auto start = begin;
    for (auto e = begin; e != end; ++e) {
      bool follows = false;
      for (auto g = begin; g != end && !follows; ++g) follows = g->second == e->first;
      if (!follows) {
        start = e;
        break;
      }
    }
    long walked = 1;
    for (auto at = start;; ++walked) {
      auto next = end;
      for (auto g = begin; g != end; ++g) {
        if (g->first == at->second) next = g;
      }
      if (next == end || next == start) break;
      at = next;
    }
    if (walked != n) return false;
  }
  return true;
}

int refuse(mt_indexed_mesh* out, const char* why) {
  mt_indexed_mesh_clear(out);
  std::snprintf(out->message, sizeof out->message, "%s", why);
  return kelcu_failure;
}

// The simplification itself; may throw what OpenMesh throws (bad_alloc).
int simplify(const mt_simplify_input& in, double ratio, mt_indexed_mesh* out, int* vertex_map) {
  if (!is_oriented_manifold(in)) {
    return refuse(out,
                  "the mesh is not an oriented 2-manifold (an edge with more than two faces or two faces "
                  "the same way, two fans at one vertex, a face with a vertex twice): nothing simplified");
  }
  om_mesh mesh;
  mesh.reserve(static_cast<size_t>(in.nvertices), static_cast<size_t>(in.nvertices + in.nfaces),
               static_cast<size_t>(in.nfaces));
  for (long v = 0; v < in.nvertices; ++v) {
    const float* p = in.vertices + 3 * v;
    mesh.add_vertex(om_mesh::Point(p[0], p[1], p[2]));
  }
  // add_face reports a face it cannot add on OpenMesh's error stream as
  // well as by its result: the result is what counts here.
  const bool said = ::omerr().is_enabled();
  ::omerr().disable();
  bool manifold = true;
  for (long f = 0; f < in.nfaces && manifold; ++f) {
    const int* c = in.faces + 3 * f;
    manifold =
        mesh.add_face(om_mesh::VertexHandle(c[0]), om_mesh::VertexHandle(c[1]), om_mesh::VertexHandle(c[2])).is_valid();
  }
  if (said) ::omerr().enable();
  if (!manifold)
    return refuse(out,
                  "the mesh is not a 2-manifold (an edge with more than two faces, or two fans "
                  "at one vertex): nothing simplified");

  for (auto v : mesh.vertices()) {
    if ((in.locked != nullptr && in.locked[v.idx()] != 0) || mesh.is_boundary(v)) mesh.status(v).set_locked(true);
  }
  OpenMesh::Decimater::DecimaterT<om_mesh> decimater(mesh);
  OpenMesh::Decimater::ModQuadricT<om_mesh>::Handle quadric;
  ModSafeJoinT<om_mesh>::Handle safe;
  decimater.add(quadric);
  decimater.add(safe);
  decimater.module(quadric).unset_max_err();
  if (!decimater.initialize()) return refuse(out, "the decimater did not start");
  const size_t target = static_cast<size_t>(std::ceil(ratio * static_cast<double>(in.nfaces)));
  if (target < static_cast<size_t>(in.nfaces)) decimater.decimate_to_faces(0, target);

  long nv = 0;
  long nf = 0;
  for (auto v : mesh.all_vertices()) nv += mesh.status(v).deleted() ? 0 : 1;
  for (auto f : mesh.all_faces()) nf += mesh.status(f).deleted() ? 0 : 1;
  float* vertices = static_cast<float*>(std::malloc(static_cast<size_t>(3 * nv + 1) * sizeof(float)));
  int* faces = static_cast<int*>(std::malloc(static_cast<size_t>(3 * nf + 1) * sizeof(int)));
  int* number = static_cast<int*>(std::malloc(static_cast<size_t>(in.nvertices + 1) * sizeof(int)));
  if (vertices == nullptr || faces == nullptr || number == nullptr) {
    std::free(vertices);
    std::free(faces);
    std::free(number);
    return refuse(out, "out of memory for the simplified mesh");
  }
  long next = 0;
  for (auto v : mesh.all_vertices()) {
    if (mesh.status(v).deleted()) {
      number[v.idx()] = -1;
      continue;
    }
    number[v.idx()] = static_cast<int>(next);
    std::memcpy(vertices + 3 * next, in.vertices + 3L * v.idx(), 3 * sizeof(float));
    ++next;
  }
  long written = 0;
  for (auto f : mesh.all_faces()) {
    if (mesh.status(f).deleted()) continue;
    // The corners from the face's first halfedge on: the input's cyclic order, so its orientation.
    int i = 0;
    for (auto fv : mesh.fv_range(f)) faces[3 * written + i++] = number[fv.idx()];
    ++written;
  }
  mt_indexed_mesh_clear(out);
  out->vertices = vertices;
  out->faces = faces;
  out->nvertices = nv;
  out->nfaces = nf;
  out->vertex_capacity = nv;
  out->face_capacity = nf;
  out->message[0] = '\0';
  if (vertex_map != nullptr) std::memcpy(vertex_map, number, static_cast<size_t>(in.nvertices) * sizeof(int));
  std::free(number);
  return kelcu_success;
}

}  // namespace

int mt_simplify_mesh(const mt_simplify_input& in, double ratio, mt_indexed_mesh* out, int* vertex_map) {
  if (!(ratio > 0.0 && ratio <= 1.0)) return refuse(out, "the ratio must be above 0 and at most 1");
  if (in.nvertices < 0 || in.nfaces < 0 || in.nvertices > 0x7fffffffL) return refuse(out, "bad counts");
  for (long i = 0; i < 3 * in.nfaces; ++i) {
    if (in.faces[i] < 0 || in.faces[i] >= in.nvertices) return refuse(out, "a face names a vertex that does not exist");
  }
  try {
    return simplify(in, ratio, out, vertex_map);
  } catch (const std::bad_alloc&) {
    return refuse(out, "out of memory while simplifying");
  } catch (...) {
    return refuse(out, "the simplifier failed");
  }
}

}  // namespace fractallevelset
}  // namespace ruvidez
