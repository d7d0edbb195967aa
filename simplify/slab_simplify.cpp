// The slab-by-slab simplification over the indexed mesh's planes (slab_simplify.hpp).
//
// A slab's simplification needs only its own faces and the positions of
// the vertices it shares with its neighbours, which are locked and so the
// same before and after: slabs are simplified independently, up to
// the limits' count of them at once on threads of their own, while the
// pass goes on, and fewer where their estimated memory would pass the
// limits' budget. Their results are appended in slab order on the calling
// thread, which alone numbers the vertices, so the mesh is the same bits
// whatever runs at once.
#include "simplify/slab_simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "levelset/progress.hpp"
#include "simplify/simplify.hpp"
#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace {

// One slab to simplify, in local numbers: its own vertices (the pass's
// numbers own_first on) first, then the vertices of the slab below that its
// faces name (their pass numbers in foreign). Simplified on a thread of its
// own where one can be started.
struct slab_job {
  long own_first = 0;
  long own = 0;
  std::vector<float> vertices;
  std::vector<int> faces;
  std::vector<unsigned char> locked;
  std::vector<long> foreign;
  long cost = 0;  // estimated bytes while in flight

  mt_indexed_mesh simplified;
  std::vector<int> map;  // local number -> number in simplified, or -1
  int status = kelcu_success;
  std::thread worker;

  ~slab_job() {
    if (worker.joinable()) worker.join();
  }
};

void simplify_job(slab_job* job, double ratio) {
  const long nlocal = static_cast<long>(job->locked.size());
  job->map.assign(static_cast<size_t>(nlocal), -1);
  if (job->faces.empty()) return;
  mt_simplify_input in;
  in.vertices = job->vertices.data();
  in.nvertices = nlocal;
  in.faces = job->faces.data();
  in.nfaces = static_cast<long>(job->faces.size() / 3);
  in.locked = job->locked.data();
  try {
    job->status = mt_simplify_mesh(in, ratio, &job->simplified, job->map.data());
  } catch (...) {  // mt_simplify_mesh throws nothing; this keeps a thread from ending the process
    job->status = kelcu_failure;
    std::snprintf(job->simplified.message, sizeof job->simplified.message, "the simplifier failed");
  }
  // The input is done with: give its memory back while the slab waits for its turn.
  std::vector<float>().swap(job->vertices);
  std::vector<int>().swap(job->faces);
}

// The sink's state. Vertex numbers are the pass's (from 0 at plane 0) until
// a slab is appended; then its vertices that stay get their numbers in the
// simplified mesh, in order.
struct slab_state {
  double ratio = 1.0;
  mt_simplify_limits limits;
  size_t jobs_at_once = 1;

  // The planes taken into the slab being gathered.
  long slab_planes_taken = 0;

  // The slab being gathered: its own vertices, numbered own_first on, its
  // faces (pass numbers), and which of its vertices the next slab shares.
  long own_first = 0;
  std::vector<float> own_vertices;
  std::vector<int> faces;
  std::vector<unsigned char> shared_above;

  // The slab gathered before it: its first vertex number and its own vertices' positions.
  long below_first = 0;
  std::vector<float> below_vertices;

  // Slabs handed over and not yet appended, in slab order.
  std::deque<std::unique_ptr<slab_job>> pending;
  long in_flight = 0;  // their estimated bytes

  // The last appended slab's own vertices' numbers in the result (-1 for a
  // removed vertex), from appended_first on.
  long appended_first = 0;
  std::vector<int> appended_number;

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

// Appends the oldest pending slab, once simplified, to the result.
bool append_oldest(slab_state* s) {
  std::unique_ptr<slab_job> job = std::move(s->pending.front());
  s->pending.pop_front();
  if (job->worker.joinable()) job->worker.join();
  s->in_flight -= job->cost;
  if (job->status != kelcu_success) return fail(s, job->simplified.message);
  const mt_indexed_mesh& simplified = job->simplified;
  std::vector<long> result_of(static_cast<size_t>(simplified.nvertices));
  std::vector<int> own_number(static_cast<size_t>(job->own), -1);
  const long nlocal = static_cast<long>(job->map.size());
  for (long i = 0; i < nlocal; ++i) {
    const int m = job->map[static_cast<size_t>(i)];
    if (m < 0) continue;
    if (i < job->own) {
      const long r = static_cast<long>(s->out_vertices.size() / 3);
      if (r >= 0x7fffffffL) return fail(s, "the simplified mesh would have more than 2^31 - 1 vertices");
      s->out_vertices.insert(s->out_vertices.end(), simplified.vertices + 3L * m, simplified.vertices + 3L * m + 3);
      result_of[static_cast<size_t>(m)] = r;
      own_number[static_cast<size_t>(i)] = static_cast<int>(r);
      continue;
    }
    const long b = job->foreign[static_cast<size_t>(i - job->own)] - s->appended_first;
    const int r = b >= 0 && b < static_cast<long>(s->appended_number.size()) ? s->appended_number[b] : -1;
    if (r < 0) return fail(s, "a vertex on a slab border was removed");
    result_of[static_cast<size_t>(m)] = r;
  }
  for (long i = 0; i < 3 * simplified.nfaces; ++i) {
    s->out_faces.push_back(static_cast<int>(result_of[static_cast<size_t>(simplified.faces[i])]));
  }
  s->appended_first = job->own_first;
  s->appended_number.swap(own_number);
  return true;
}

// Hands the gathered slab over to be simplified, and starts gathering the next.
bool close_slab(slab_state* s) {
  std::unique_ptr<slab_job> job(new slab_job);
  job->own_first = s->own_first;
  job->own = static_cast<long>(s->own_vertices.size() / 3);
  job->vertices.swap(s->own_vertices);
  job->locked.swap(s->shared_above);
  job->faces.resize(s->faces.size());
  std::vector<int> below_local(s->below_vertices.size() / 3, -1);
  for (size_t i = 0; i < s->faces.size(); ++i) {
    const long v = s->faces[i];
    if (v >= s->own_first) {
      job->faces[i] = static_cast<int>(v - s->own_first);
      continue;
    }
    const long b = v - s->below_first;
    if (b < 0 || b >= static_cast<long>(below_local.size())) {
      return fail(s, "a face names a vertex two planes below it");
    }
    if (below_local[static_cast<size_t>(b)] < 0) {
      below_local[static_cast<size_t>(b)] = static_cast<int>(job->own + static_cast<long>(job->foreign.size()));
      job->foreign.push_back(v);
      const float* p = s->below_vertices.data() + 3 * b;
      job->vertices.insert(job->vertices.end(), p, p + 3);
      job->locked.push_back(1);  // already fixed by the slab below
    }
    job->faces[i] = below_local[static_cast<size_t>(b)];
  }
  s->below_first = s->own_first;
  s->below_vertices.assign(job->vertices.begin(), job->vertices.begin() + 3 * job->own);
  s->own_first += job->own;
  s->faces.clear();
  s->own_vertices.clear();
  s->shared_above.clear();
  s->slab_planes_taken = 0;
  ++s->counts.slabs;
  const long nfaces = static_cast<long>(job->faces.size() / 3);
  s->counts.largest_slab = std::max(s->counts.largest_slab, nfaces);

  // Room for it: older slabs are waited for (and appended, in order) while
  // too many are in flight or their memory and its own would pass the
  // budget. With none left in flight it runs, whatever its size.
  job->cost = nfaces > s->limits.memory_bytes / mt_simplify_bytes_a_face ? s->limits.memory_bytes + 1
                                                                         : nfaces * mt_simplify_bytes_a_face;
  while (!s->pending.empty() &&
         (s->pending.size() >= s->jobs_at_once || s->in_flight > s->limits.memory_bytes - job->cost)) {
    if (!append_oldest(s)) return false;
  }
  slab_job* started = job.get();
  s->in_flight += job->cost;
  s->pending.push_back(std::move(job));
  if (s->jobs_at_once > 1) {
    try {
      started->worker = std::thread(simplify_job, started, s->ratio);
    } catch (const std::system_error&) {
      simplify_job(started, s->ratio);  // no thread to be had: here, then
    }
  } else {
    simplify_job(started, s->ratio);
    return append_oldest(s);
  }
  return true;
}

bool take_plane(void* context, const mt_mesh_plane& plane) {
  slab_state* s = static_cast<slab_state*>(context);
  try {
    const bool slab_full =
        s->slab_planes_taken >= s->limits.slab_planes || static_cast<long>(s->faces.size() / 3) >= s->limits.slab_faces;
    if (s->slab_planes_taken > 0 && slab_full) {
      // A new slab: the vertices of the last one that this plane names are on the border.
      for (long i = 0; i < 3 * plane.nfaces; ++i) {
        const long v = plane.faces[i];
        if (v < plane.first_vertex && v >= s->own_first) s->shared_above[static_cast<size_t>(v - s->own_first)] = 1;
      }
      if (!close_slab(s)) return false;
    }
    if (plane.first_vertex != s->own_first + static_cast<long>(s->own_vertices.size() / 3)) {
      return fail(s, "the planes' vertex numbers do not follow on");
    }
    s->own_vertices.insert(s->own_vertices.end(), plane.vertices, plane.vertices + 3 * plane.nvertices);
    s->shared_above.resize(s->shared_above.size() + static_cast<size_t>(plane.nvertices), 0);
    s->faces.insert(s->faces.end(), plane.faces, plane.faces + 3 * plane.nfaces);
    s->counts.full_vertices += plane.nvertices;
    s->counts.full_faces += plane.nfaces;
    ++s->slab_planes_taken;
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

int mt_simplified_mesh_pass(const marchingtet_pars& pars, mt_power_map map, double ratio,
                            const mt_simplify_limits& limits, mt_indexed_mesh* mesh, mt_simplify_counts* counts) {
  mt_indexed_mesh_clear(mesh);
  mesh->message[0] = '\0';
  if (!(ratio > 0.0 && ratio <= 1.0)) return refuse(mesh, "the ratio must be above 0 and at most 1");
  if (limits.slab_planes < 1) return refuse(mesh, "a slab needs at least one plane");
  if (limits.slab_faces < 1) return refuse(mesh, "a slab's face budget must be at least one face");
  if (limits.jobs < 1) return refuse(mesh, "at least one slab must be let run at once");
  if (limits.memory_bytes < 0) return refuse(mesh, "the memory budget of the slabs must not be negative");
  try {
    slab_state s;  // its pending slabs' threads are joined when it goes, whatever the outcome
    s.ratio = ratio;
    s.limits = limits;
    const unsigned hardware = std::thread::hardware_concurrency();
    s.jobs_at_once = std::max<size_t>(1, std::min<size_t>(limits.jobs, std::max(hardware, 1u)));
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
    if (!close_slab(&s)) return refuse(mesh, s.message);
    while (!s.pending.empty()) {
      if (!append_oldest(&s)) return refuse(mesh, s.message);
    }

    const long nv = static_cast<long>(s.out_vertices.size() / 3);
    const long nf = static_cast<long>(s.out_faces.size() / 3);
    s.counts.slab_faces = nf;
    const double target = std::ceil(ratio * static_cast<double>(s.counts.full_faces));
    if (static_cast<double>(nf) > 1.02 * target && nf <= limits.whole_faces) {
      mt_simplify_input in;
      in.vertices = s.out_vertices.data();
      in.nvertices = nv;
      in.faces = s.out_faces.data();
      in.nfaces = nf;
      // On failure mesh is empty with the simplifier's reason.
      if (mt_simplify_mesh(in, target / static_cast<double>(nf), mesh, nullptr) != kelcu_success) return kelcu_failure;
      s.counts.whole = true;
      if (counts != nullptr) *counts = s.counts;
      return kelcu_success;
    }
    mesh->vertices = static_cast<float*>(std::malloc(s.out_vertices.size() * sizeof(float) + 1));
    mesh->faces = static_cast<int*>(std::malloc(s.out_faces.size() * sizeof(int) + 1));
    if (mesh->vertices == nullptr || mesh->faces == nullptr) return refuse(mesh, "out of memory for the mesh");
    // Each array is let go once copied: the result is held twice only one array at a time.
    if (nv > 0) std::memcpy(mesh->vertices, s.out_vertices.data(), s.out_vertices.size() * sizeof(float));
    std::vector<float>().swap(s.out_vertices);
    if (nf > 0) std::memcpy(mesh->faces, s.out_faces.data(), s.out_faces.size() * sizeof(int));
    std::vector<int>().swap(s.out_faces);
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
