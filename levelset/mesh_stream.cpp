// The streaming writer of the indexed mesh (mesh_stream.hpp): the sweeps,
// and the plane sink that formats and writes one plane.
//
// The pass hands each plane over on its calling thread, between two
// planes' shared work; the sink copies it into one of two buffers and a
// writer thread of its own formats and writes it (facets and their normals,
// face records, the faces' areas) while the pass goes on with the next
// plane. The writer takes the planes in order and sums the areas in face
// order, so the bytes and the area are those of the whole mesh. A writer
// that cannot be started leaves the work to the calling thread.
#include "levelset/mesh_stream.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "levelset/detail/file_writes.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/mesh_files.hpp"
#include "levelset/ply_file.hpp"
#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

// A buffer that grows and is never shrunk while the writer runs.
template <class T>
bool reserve(T** data, long* capacity, long needed) {
  if (needed <= *capacity) return true;
  const long want = std::max(needed, 2 * *capacity);
  void* p = std::realloc(*data, static_cast<size_t>(want) * sizeof(T));
  if (p == nullptr) return false;
  *data = static_cast<T*>(p);
  *capacity = want;
  return true;
}

triangle corner_triangle(const float* c) {
  triangle t;
  for (int v = 0; v < 3; ++v) t.p[v] = cuvec3f(c[3 * v], c[3 * v + 1], c[3 * v + 2]);
  return t;
}

using detail::write_all;

bool write_at(FILE* fp, off_t at, const void* data, size_t bytes) {
  return fseeko(fp, at, SEEK_SET) == 0 && write_all(data, bytes, fp);
}

struct counting_sink {
  long nvertices = 0;
  long nfaces = 0;
};

bool count_plane(void* context, const mt_mesh_plane& plane) {
  counting_sink& c = *static_cast<counting_sink*>(context);
  c.nvertices += plane.nvertices;
  c.nfaces += plane.nfaces;
  return true;
}

// What a writing sweep writes of each plane.
enum class sweep_part { everything, vertices, faces };

struct writing_sink {
  mt_stream_format format = mt_stream_format::ply;
  sweep_part part = sweep_part::everything;
  FILE* fp = nullptr;
  bool positioned = false;  // PLY on a seekable file: each part at its place
  off_t vertices_at = 0;    // where vertex 0 goes
  off_t faces_at = 0;       // where face 0 goes
  long vertices = 0;        // written so far
  long faces = 0;
  double area = 0.0;
  bool too_many = false;  // binary STL cannot count the facets
  bool out_of_memory = false;
  unsigned char* bytes = nullptr;
  long bytes_capacity = 0;
  FILE* spill = nullptr;    // when set: every plane's bytes go there, in plane order, and
  long* chunks = nullptr;   // each plane's vertex and face bytes there, 2 a plane
  long nchunks = 0;         // in planes
  long chunk_capacity = 0;  // in longs

  writing_sink() = default;
  ~writing_sink() {
    std::free(bytes);
    std::free(chunks);
  }
  writing_sink(const writing_sink&) = delete;
  writing_sink& operator=(const writing_sink&) = delete;
};

bool add_areas(writing_sink& w, const mt_mesh_plane& plane) {
  for (long f = 0; f < plane.nfaces; ++f) {
    w.area += static_cast<double>(corner_triangle(plane.corners + 9 * f).area());
  }
  return true;
}

bool write_stl_plane(writing_sink& w, const mt_mesh_plane& plane) {
  if (w.faces + plane.nfaces > mt_stl_binary_max_facets) {
    w.too_many = true;
    return false;
  }
  if (!reserve(&w.bytes, &w.bytes_capacity, plane.nfaces * stl_binary_facet_bytes)) return false;
  unsigned char* out = w.bytes;
  const float* corners = plane.corners;
  for (long f = 0; f < plane.nfaces; ++f) {
    stl_binary_facet(corner_triangle(corners + 9 * f), out + stl_binary_facet_bytes * f);
  }
  return write_all(out, static_cast<size_t>(plane.nfaces * stl_binary_facet_bytes),
                   w.spill != nullptr ? w.spill : w.fp);
}

bool write_ply_vertices(writing_sink& w, const mt_mesh_plane& plane) {
  const size_t length = static_cast<size_t>(plane.nvertices) * 12;
  const void* data = plane.vertices;
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
    if (!reserve(&w.bytes, &w.bytes_capacity, static_cast<long>(length))) return false;
    for (long q = 0; q < 3 * plane.nvertices; ++q) {
      std::uint32_t bits;
      std::memcpy(&bits, plane.vertices + q, 4);
      for (int b = 0; b < 4; ++b) w.bytes[4 * q + b] = static_cast<unsigned char>((bits >> (8 * b)) & 0xffu);
    }
    data = w.bytes;
  }
  if (w.spill != nullptr) return write_all(data, length, w.spill);
  if (w.positioned) return write_at(w.fp, w.vertices_at + 12 * static_cast<off_t>(w.vertices), data, length);
  return write_all(data, length, w.fp);
}

bool write_ply_faces(writing_sink& w, const mt_mesh_plane& plane) {
  if (!reserve(&w.bytes, &w.bytes_capacity, 13 * plane.nfaces)) return false;
  unsigned char* out = w.bytes;
  mt_ply_face_records(plane.faces, plane.nfaces, out);
  const size_t length = static_cast<size_t>(13 * plane.nfaces);
  if (w.spill != nullptr) return write_all(out, length, w.spill);
  if (w.positioned) return write_at(w.fp, w.faces_at + 13 * static_cast<off_t>(w.faces), out, length);
  return write_all(out, length, w.fp);
}

bool write_plane(writing_sink& w, const mt_mesh_plane& plane) {
  const bool faces = w.part != sweep_part::vertices;
  const bool vertices = w.part != sweep_part::faces && w.format == mt_stream_format::ply;
  bool ok = true;
  if (faces && !add_areas(w, plane)) ok = false;
  if (ok && w.format == mt_stream_format::stl_binary) ok = write_stl_plane(w, plane);
  if (ok && vertices) ok = write_ply_vertices(w, plane);
  if (ok && faces && w.format == mt_stream_format::ply) ok = write_ply_faces(w, plane);
  if (ok && w.spill != nullptr) {
    ok = reserve(&w.chunks, &w.chunk_capacity, 2 * (w.nchunks + 1));
    if (ok) {
      w.chunks[2 * w.nchunks] = w.format == mt_stream_format::ply ? 12 * plane.nvertices : 0;
      w.chunks[2 * w.nchunks + 1] = (w.format == mt_stream_format::ply ? 13 : stl_binary_facet_bytes) * plane.nfaces;
      ++w.nchunks;
    }
  }
  const bool wrote = std::ferror(w.fp) == 0 && (w.spill == nullptr || std::ferror(w.spill) == 0);
  if (!ok && !w.too_many && wrote) w.out_of_memory = true;
  w.vertices += plane.nvertices;
  w.faces += plane.nfaces;
  return ok && wrote;
}

// A plane copied out of the pass.
struct plane_copy {
  mt_mesh_plane plane;
  float* vertices = nullptr;
  long vertex_floats = 0;
  int* faces = nullptr;
  long face_ints = 0;
  float* corners = nullptr;
  long corner_floats = 0;

  plane_copy() = default;
  ~plane_copy() {
    std::free(vertices);
    std::free(faces);
    std::free(corners);
  }
  plane_copy(const plane_copy&) = delete;
  plane_copy& operator=(const plane_copy&) = delete;
};

bool copy_plane(const mt_mesh_plane& from, plane_copy* to) {
  const long nv = 3 * from.nvertices;
  const long nf = 3 * from.nfaces;
  const long nc = from.corners != nullptr ? 9 * from.nfaces : 0;
  if (!reserve(&to->vertices, &to->vertex_floats, nv) || !reserve(&to->faces, &to->face_ints, nf) ||
      !reserve(&to->corners, &to->corner_floats, nc)) {
    return false;
  }
  if (nv > 0) std::memcpy(to->vertices, from.vertices, static_cast<size_t>(nv) * sizeof(float));
  if (nf > 0) std::memcpy(to->faces, from.faces, static_cast<size_t>(nf) * sizeof(int));
  if (nc > 0) std::memcpy(to->corners, from.corners, static_cast<size_t>(nc) * sizeof(float));
  to->plane = from;
  to->plane.vertices = to->vertices;
  to->plane.faces = to->faces;
  to->plane.corners = from.corners != nullptr ? to->corners : nullptr;
  return true;
}

// The pass's planes to the writer thread through two buffers: the pass fills
// one while the writer works on the other.
struct writer_thread {
  writing_sink* w = nullptr;
  plane_copy buffers[2];
  int next = 0;              // the buffer the pass fills next
  int handed = -1;           // the buffer handed over and not yet taken, or -1
  bool finishing = false;    // no more planes
  bool failed = false;       // the writer failed (read by the pass under the lock)
  bool copy_failed = false;  // memory ran out for a copy
  bool threaded = false;
  int error = 0;  // errno after the writer's failed write: errno is the thread's own
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;

  void run() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [this] { return handed >= 0 || finishing; });
      if (handed < 0) return;
      const int b = handed;
      handed = -1;
      const bool skip = failed;
      held.unlock();
      changed.notify_all();
      errno = 0;
      const bool ok = skip || write_plane(*w, buffers[b].plane);
      const int why = errno;
      held.lock();
      if (!ok && !failed) error = why;
      if (!ok) failed = true;
    }
  }
};

bool hand_plane(void* context, const mt_mesh_plane& plane) {
  writer_thread& t = *static_cast<writer_thread*>(context);
  if (!t.threaded) return write_plane(*t.w, plane);
  std::unique_lock<std::mutex> held(t.lock);
  // Once the last plane handed over is taken, the writer is done with the buffer before it.
  t.changed.wait(held, [&t] { return t.handed < 0; });
  if (t.failed) return false;
  held.unlock();
  if (!copy_plane(plane, &t.buffers[t.next])) {
    t.copy_failed = true;
    return false;
  }
  held.lock();
  t.handed = t.next;
  t.next ^= 1;
  held.unlock();
  t.changed.notify_all();
  return true;
}

void start_writer(writer_thread* t) {
  try {
    t->thread = std::thread([t] { t->run(); });
    t->threaded = true;
  } catch (...) {
    t->threaded = false;
  }
}

// Waits for the writer to finish the planes handed over; false when it failed.
bool finish_writer(writer_thread* t) {
  if (!t->threaded) return true;
  {
    std::lock_guard<std::mutex> held(t->lock);
    t->finishing = true;
  }
  t->changed.notify_all();
  t->thread.join();
  t->threaded = false;
  // The caller reads the reason of a failed write from errno, as after a write of its own.
  if (t->failed && t->error != 0) errno = t->error;
  return !t->failed;
}

// One sweep over the grid into the sink; the pass's status.
int sweep(const marchingtet_pars& pars, mt_power_map map, bool (*take)(void*, const mt_mesh_plane&), void* sink,
          bool corners, mt_stream_outcome* outcome) {
  mt_mesh_plane_sink planes;
  planes.context = sink;
  planes.take = take;
  planes.corners = corners;
  ++outcome->sweeps;
  return mt_indexed_mesh_planes(pars, map, 0, pars.nz, planes, outcome->message);
}

// A writing sweep: the planes written by the writer thread.
int writing_sweep(const marchingtet_pars& pars, mt_power_map map, writing_sink* w, bool corners,
                  mt_stream_outcome* outcome) {
  writer_thread t;
  t.w = w;
  start_writer(&t);
  const int status = sweep(pars, map, hand_plane, &t, corners, outcome);
  const bool written = finish_writer(&t);
  if (t.copy_failed) w->out_of_memory = true;
  if (status == kelcu_success && !written) return kelcu_failure;
  // A pass stopped by a failed writer reports the writer's failure.
  if (status != kelcu_success && outcome->message[0] == '\0' && !written) return kelcu_failure;
  return status;
}

// The outcome of a writing sweep that did not finish.
int sweep_failed(int status, const writing_sink& w, mt_stream_outcome* outcome) {
  if (w.too_many) {
    std::snprintf(outcome->message, sizeof outcome->message,
                  "binary STL counts at most %ld facets and this mesh has more", mt_stl_binary_max_facets);
  } else if (w.out_of_memory) {
    std::snprintf(outcome->message, sizeof outcome->message, "out of memory for the bytes of one plane");
  }
  return status == kelcu_success ? kelcu_failure : status;
}

// length bytes of `from` at `at` onto the end of `to`.
bool copy_range(FILE* from, off_t at, long length, FILE* to, unsigned char* buffer, long size) {
  if (length > 0 && fseeko(from, at, SEEK_SET) != 0) return false;
  while (length > 0) {
    const long n = std::min(length, size);
    if (std::fread(buffer, 1, static_cast<size_t>(n), from) != static_cast<size_t>(n) ||
        !write_all(buffer, static_cast<size_t>(n), to)) {
      return false;
    }
    length -= n;
  }
  return true;
}

// One sweep into the spill, then the header and the spilled bytes in the
// file's order (PLY: every plane's vertices, then every plane's faces) onto fp.
int through_spill(const marchingtet_pars& pars, mt_power_map map, const mt_stream_request& request, FILE* fp,
                  mt_stream_outcome* outcome) {
  writing_sink w;
  w.format = request.format;
  w.fp = fp;
  w.spill = request.spill;
  const int status = writing_sweep(pars, map, &w, true, outcome);
  if (status != kelcu_success) return sweep_failed(status, w, outcome);
  bool ok = std::fflush(w.spill) == 0;
  if (w.format == mt_stream_format::stl_binary) {
    unsigned char header[stl_binary_header_bytes];
    stl_binary_header(static_cast<unsigned int>(w.faces), header);
    ok = ok && write_all(header, sizeof header, fp);
  } else {
    ok = ok && write_ply_header(fp, w.vertices, w.faces, request.ply_comments, false);
  }
  constexpr long buffer_bytes = 1L << 20;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(buffer_bytes));
  if (buffer == nullptr) {
    std::snprintf(outcome->message, sizeof outcome->message, "out of memory for a copy buffer");
    return kelcu_failure;
  }
  for (int part = 0; ok && part < 2; ++part) {
    off_t at = 0;
    for (long c = 0; ok && c < w.nchunks; ++c) {
      const long* chunk = w.chunks + 2 * c;
      if (part == 0) ok = copy_range(w.spill, at, chunk[0], fp, buffer, buffer_bytes);
      if (part == 1) ok = copy_range(w.spill, at + chunk[0], chunk[1], fp, buffer, buffer_bytes);
      at += chunk[0] + chunk[1];
    }
  }
  std::free(buffer);
  const bool flushed = std::fflush(fp) == 0;
  if (!ok || !flushed || std::ferror(fp) != 0 || std::ferror(w.spill) != 0) return kelcu_failure;
  outcome->nvertices = w.vertices;
  outcome->nfaces = w.faces;
  outcome->area = w.area;
  return kelcu_success;
}

}  // namespace

int mt_stream_mesh(const marchingtet_pars& pars, mt_power_map map, const mt_stream_request& request, FILE* fp,
                   mt_stream_outcome* outcome) {
  *outcome = mt_stream_outcome();
  const bool stl = request.format == mt_stream_format::stl_binary;
  if (request.spill != nullptr && !(stl && request.seekable)) return through_spill(pars, map, request, fp, outcome);
  writing_sink w;
  w.format = request.format;
  w.fp = fp;

  counting_sink counted;
  if (!(stl && request.seekable)) {
    const int status = sweep(pars, map, count_plane, &counted, false, outcome);
    if (status != kelcu_success) return status;
    if (stl && counted.nfaces > mt_stl_binary_max_facets) {
      std::snprintf(outcome->message, sizeof outcome->message,
                    "binary STL counts at most %ld facets and this mesh has %ld", mt_stl_binary_max_facets,
                    counted.nfaces);
      return kelcu_failure;
    }
  }
  const off_t base = request.seekable ? ftello(fp) : 0;
  if (base < 0) return kelcu_failure;
  bool ok = true;
  if (stl) {
    unsigned char header[stl_binary_header_bytes];
    stl_binary_header(static_cast<unsigned int>(counted.nfaces), header);
    ok = write_all(header, sizeof header, fp);
  } else {
    ok = write_ply_header(fp, counted.nvertices, counted.nfaces, request.ply_comments, false);
  }
  if (!ok) return kelcu_failure;
  if (!stl && request.seekable) {
    w.positioned = true;
    const off_t end = ftello(fp);
    if (end < 0) return kelcu_failure;
    w.vertices_at = end;
    w.faces_at = end + 12 * static_cast<off_t>(counted.nvertices);
  }
  // PLY on a pipe: the vertices, then the faces, each its own sweep.
  const bool apart = !stl && !request.seekable;
  w.part = apart ? sweep_part::vertices : sweep_part::everything;
  int status = writing_sweep(pars, map, &w, !apart || stl, outcome);
  if (status == kelcu_success && apart) {
    w.part = sweep_part::faces;
    w.faces = 0;
    w.vertices = 0;
    status = writing_sweep(pars, map, &w, true, outcome);
  }
  if (status != kelcu_success) return sweep_failed(status, w, outcome);
  if (stl && request.seekable) {
    unsigned char header[stl_binary_header_bytes];
    stl_binary_header(static_cast<unsigned int>(w.faces), header);
    const off_t end = ftello(fp);
    ok = end >= 0 && write_at(fp, base + 80, header + 80, 4) && fseeko(fp, end, SEEK_SET) == 0;
  } else if (!stl && request.seekable) {
    // Leave the stream at the file's end, as a writer from the start to the end would.
    ok = fseeko(fp, w.faces_at + 13 * static_cast<off_t>(counted.nfaces), SEEK_SET) == 0;
  }
  const bool flushed = std::fflush(fp) == 0;
  if (!ok || !flushed || std::ferror(fp) != 0) return kelcu_failure;
  // The sweeps give the same planes; a count that differs is a fault, never a file.
  if (!(stl && request.seekable) && (w.faces != counted.nfaces || (!stl && w.vertices != counted.nvertices))) {
    std::snprintf(outcome->message, sizeof outcome->message, "the sweeps over the grid gave different meshes");
    return kelcu_failure;
  }
  outcome->nvertices = w.vertices;
  outcome->nfaces = w.faces;
  outcome->area = w.area;
  return kelcu_success;
}

}  // namespace fractallevelset
}  // namespace ruvidez
