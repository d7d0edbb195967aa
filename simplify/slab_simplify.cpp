// The slab-by-slab simplification over the indexed mesh's planes (slab_simplify.hpp).
#include "simplify/slab_simplify.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "levelset/progress.hpp"
#include "simplify/simplify.hpp"
#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace {

// The sink's state. Vertex numbers are the pass's (from 0 at plane 0)
// until a slab is simplified; then its vertices that stay get their
// numbers in the simplified mesh, in order.
struct slab_state {
  double ratio = 1.0;
  long slab_planes = 1;

  // The slab being gathered: its own vertices, numbered own_first on, its
  // faces, and which of its vertices the next slab shares.
  long own_first = 0;
  std::vector<float> own_vertices;
  std::vector<int> faces;
  std::vector<unsigned char> shared_above;

  // The slab before, already simplified: its own vertices' numbers in the
  // result (-1 for a removed vertex), from below_first on.
  long below_first = 0;
  std::vector<int> below_number;

  // The simplified mesh so far.
  std::vector<float> out_vertices;
  std::vector<int> out_faces;

  mt_simplify_counts counts;
  char message[200] = {};
};

bool fail(slab_state* s, const char* why) {
  std::snprintf(s->message, sizeof s->message, "%s", why);
  return false;
}

// Simplifies the gathered slab and appends it to the result.
bool flush_slab(slab_state* s) {
  const long own = static_cast<long>(s->own_vertices.size() / 3);
  const long nfaces = static_cast<long>(s->faces.size() / 3);
  // The slab's local numbers: its own vertices first, then those of the slab below that its faces name.
  std::vector<float> vertices(s->own_vertices);
  std::vector<unsigned char> locked(s->shared_above);
  std::vector<int> local(s->faces.size());
  std::vector<int> below_local(s->below_number.size(), -1);
  std::vector<long> below_result;  // result numbers of the local vertices from own on
  for (size_t i = 0; i < s->faces.size(); ++i) {
    const long v = s->faces[i];
    if (v >= s->own_first) {
      local[i] = static_cast<int>(v - s->own_first);
      continue;
    }
    const long b = v - s->below_first;
    if (b < 0 || b >= static_cast<long>(s->below_number.size())) {
      return fail(s, "a face names a vertex two planes below it");
    }
    const int result = s->below_number[static_cast<size_t>(b)];
    if (result < 0) return fail(s, "a vertex on a slab border was removed");
    if (below_local[static_cast<size_t>(b)] < 0) {
      below_local[static_cast<size_t>(b)] = static_cast<int>(own + static_cast<long>(below_result.size()));
      below_result.push_back(result);
      const float* p = s->out_vertices.data() + 3L * result;
      vertices.insert(vertices.end(), p, p + 3);
      locked.push_back(1);
    }
    local[i] = below_local[static_cast<size_t>(b)];
  }
  const long nlocal = own + static_cast<long>(below_result.size());

  mt_simplify_input in;
  in.vertices = vertices.data();
  in.nvertices = nlocal;
  in.faces = local.data();
  in.nfaces = nfaces;
  in.locked = locked.data();
  mt_indexed_mesh simplified;
  std::vector<int> map(static_cast<size_t>(nlocal));
  if (nfaces > 0 && mt_simplify_mesh(in, s->ratio, &simplified, map.data()) != kelcu_success) {
    return fail(s, simplified.message);
  }
  if (nfaces == 0) {
    for (long i = 0; i < nlocal; ++i) map[static_cast<size_t>(i)] = -1;
  }

  // Result numbers of the simplified slab's vertices: the slab's own are appended, the others had theirs.
  std::vector<long> result_of(static_cast<size_t>(simplified.nvertices));
  std::vector<int> own_number(static_cast<size_t>(own), -1);
  for (long i = 0; i < nlocal; ++i) {
    const int m = map[static_cast<size_t>(i)];
    if (m < 0) continue;
    if (i < own) {
      const long r = static_cast<long>(s->out_vertices.size() / 3);
      if (r > 0x7fffffffL) return fail(s, "the simplified mesh would have more than 2^31 - 1 vertices");
      s->out_vertices.insert(s->out_vertices.end(), simplified.vertices + 3L * m, simplified.vertices + 3L * m + 3);
      result_of[static_cast<size_t>(m)] = r;
      own_number[static_cast<size_t>(i)] = static_cast<int>(r);
    } else {
      result_of[static_cast<size_t>(m)] = below_result[static_cast<size_t>(i - own)];
    }
  }
  for (long i = 0; i < 3 * simplified.nfaces; ++i) {
    s->out_faces.push_back(static_cast<int>(result_of[static_cast<size_t>(simplified.faces[i])]));
  }

  s->below_first = s->own_first;
  s->below_number.swap(own_number);
  s->own_first += own;
  s->own_vertices.clear();
  s->faces.clear();
  s->shared_above.clear();
  ++s->counts.slabs;
  return true;
}

bool take_plane(void* context, const mt_mesh_plane& plane) {
  slab_state* s = static_cast<slab_state*>(context);
  try {
    if (plane.k > 0 && plane.k % s->slab_planes == 0) {
      // A new slab: the vertices of the last one that this plane names are on the border.
      for (long i = 0; i < 3 * plane.nfaces; ++i) {
        const long v = plane.faces[i];
        if (v < plane.first_vertex && v >= s->own_first) s->shared_above[static_cast<size_t>(v - s->own_first)] = 1;
      }
      if (!flush_slab(s)) return false;
    }
    if (plane.first_vertex != s->own_first + static_cast<long>(s->own_vertices.size() / 3)) {
      return fail(s, "the planes' vertex numbers do not follow on");
    }
    s->own_vertices.insert(s->own_vertices.end(), plane.vertices, plane.vertices + 3 * plane.nvertices);
    s->shared_above.resize(s->shared_above.size() + static_cast<size_t>(plane.nvertices), 0);
    s->faces.insert(s->faces.end(), plane.faces, plane.faces + 3 * plane.nfaces);
    s->counts.full_vertices += plane.nvertices;
    s->counts.full_faces += plane.nfaces;
    return true;
  } catch (const std::bad_alloc&) {
    return fail(s, "out of memory for a slab");
  }
}

int refuse(mt_indexed_mesh* mesh, const char* why) {
  mt_indexed_mesh_clear(mesh);
  std::snprintf(mesh->message, sizeof mesh->message, "%s", why);
  return kelcu_failure;
}

}  // namespace

int mt_simplified_mesh_pass(const marchingtet_pars& pars, mt_power_map map, double ratio, long slab_planes,
                            mt_indexed_mesh* mesh, mt_simplify_counts* counts) {
  mt_indexed_mesh_clear(mesh);
  mesh->message[0] = '\0';
  if (!(ratio > 0.0 && ratio <= 1.0)) return refuse(mesh, "the ratio must be above 0 and at most 1");
  if (slab_planes < 1) return refuse(mesh, "a slab needs at least one plane");
  try {
    slab_state s;
    s.ratio = ratio;
    s.slab_planes = slab_planes;
    mt_mesh_plane_sink sink;
    sink.context = &s;
    sink.take = take_plane;
    char message[200] = {};
    const int status = mt_indexed_mesh_planes(pars, map, 0, pars.nz, sink, message);
    if (status == mt_cancelled) {
      mt_indexed_mesh_clear(mesh);
      return mt_cancelled;
    }
    if (status != kelcu_success) return refuse(mesh, message[0] != '\0' ? message : s.message);
    if (!flush_slab(&s)) return refuse(mesh, s.message);

    const long nv = static_cast<long>(s.out_vertices.size() / 3);
    const long nf = static_cast<long>(s.out_faces.size() / 3);
    mesh->vertices = static_cast<float*>(std::malloc(s.out_vertices.size() * sizeof(float) + 1));
    mesh->faces = static_cast<int*>(std::malloc(s.out_faces.size() * sizeof(int) + 1));
    if (mesh->vertices == nullptr || mesh->faces == nullptr) return refuse(mesh, "out of memory for the mesh");
    if (nv > 0) std::memcpy(mesh->vertices, s.out_vertices.data(), s.out_vertices.size() * sizeof(float));
    if (nf > 0) std::memcpy(mesh->faces, s.out_faces.data(), s.out_faces.size() * sizeof(int));
    mesh->nvertices = mesh->vertex_capacity = nv;
    mesh->nfaces = mesh->face_capacity = nf;
    if (counts != nullptr) *counts = s.counts;
    return kelcu_success;
  } catch (const std::bad_alloc&) {
    return refuse(mesh, "out of memory for the simplified mesh");
  }
}

}  // namespace fractallevelset
}  // namespace ruvidez
