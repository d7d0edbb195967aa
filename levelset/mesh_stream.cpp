// The streaming writer of the indexed mesh (mesh_stream.hpp): the sweeps,
// and the plane sink that formats and writes one plane.
//
// Each plane's bytes are formatted by the pass's own threads, row of cells
// by row as the builder finishes it (the vertices, the face records or the
// facets with their normals, the faces' areas), into one of two buffers at
// the places the plane's prefix sums give. The calling thread then hands
// the buffer to a writer thread of its own, which writes it and adds the
// areas in face order while the pass goes on with the next plane, so no
// thread formats every byte and no plane is copied on the way. (The writes
// stay on one thread: writes into one file take turns on its lock.) The writer
// takes the planes in order, so the bytes and the area are those of the
// whole mesh. A writer that cannot be started leaves the writing to the
// calling thread.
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
#include <vector>

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/launch.hpp"
#endif
#include "levelset/detail/file_writes.hpp"
#include "levelset/detail/spill_copy.hpp"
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

// One plane's bytes as the file holds them, formatted on the pass's threads:
// its vertices (PLY), its face records (PLY) or facets (binary STL), and
// its faces' areas.
struct plane_bytes {
  long nvertices = 0;
  long nfaces = 0;
  unsigned char* vertices = nullptr;
  long vertex_capacity = 0;  // in bytes
  unsigned char* faces = nullptr;
  long face_capacity = 0;  // in bytes
  float* areas = nullptr;
  long area_capacity = 0;

  plane_bytes() = default;
  ~plane_bytes() {
    std::free(vertices);
    std::free(faces);
    std::free(areas);
  }
  plane_bytes(const plane_bytes&) = delete;
  plane_bytes& operator=(const plane_bytes&) = delete;
};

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
  FILE* spill = nullptr;    // when set: every plane's bytes go there, in plane order, and
  long* chunks = nullptr;   // each plane's vertex and face bytes there, 2 a plane
  long nchunks = 0;         // in planes
  long chunk_capacity = 0;  // in longs
  long spilled = 0;         // bytes in the spill
  int room_fd = -1;         // when set: the output, whose room is taken as the spill grows
  off_t room_at = 0;        // where the output's bytes begin
  long room = 0;            // bytes of room taken

  writing_sink() = default;
  ~writing_sink() { std::free(chunks); }
  writing_sink(const writing_sink&) = delete;
  writing_sink& operator=(const writing_sink&) = delete;

  long face_record() const { return format == mt_stream_format::ply ? 13 : stl_binary_facet_bytes; }
  bool with_vertices() const { return part != sweep_part::faces && format == mt_stream_format::ply; }
  bool with_faces() const { return part != sweep_part::vertices; }
};

// Room for plane's bytes (calling thread, before the plane is formatted).
bool reserve_plane(const writing_sink& w, plane_bytes* b, long nvertices, long nfaces) {
  b->nvertices = nvertices;
  b->nfaces = nfaces;
  return (!w.with_vertices() || reserve(&b->vertices, &b->vertex_capacity, 12 * nvertices)) &&
         (!w.with_faces() || (reserve(&b->faces, &b->face_capacity, w.face_record() * nfaces) &&
                              reserve(&b->areas, &b->area_capacity, nfaces)));
}

// A row's share of a plane into its bytes (any thread).
void format_part(const writing_sink& w, plane_bytes* b, const mt_mesh_plane& part, long vertex_at, long face_at) {
  if (w.with_vertices()) {
    unsigned char* out = b->vertices + 12 * vertex_at;
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      if (part.nvertices > 0) std::memcpy(out, part.vertices, static_cast<size_t>(12 * part.nvertices));
    } else {
      for (long q = 0; q < 3 * part.nvertices; ++q) {
        std::uint32_t bits;
        std::memcpy(&bits, part.vertices + q, 4);
        for (int v = 0; v < 4; ++v) out[4 * q + v] = static_cast<unsigned char>((bits >> (8 * v)) & 0xffu);
      }
    }
  }
  if (!w.with_faces()) return;
  if (part.nfaces > 0) std::memcpy(b->areas + face_at, part.areas, static_cast<size_t>(part.nfaces) * sizeof(float));
  unsigned char* out = b->faces + w.face_record() * face_at;
  if (w.format == mt_stream_format::ply) {
    mt_ply_face_records(part.faces, part.nfaces, out);
  } else {
    for (long f = 0; f < part.nfaces; ++f) {
      stl_binary_facet(corner_triangle(part.corners + 9 * f), out + stl_binary_facet_bytes * f);
    }
  }
}

// Takes the output's room up to the bytes spilled so far, a few megabytes at a time.
void take_output_room(writing_sink& w) {
  constexpr long step = 8L << 20;
  if (w.room_fd < 0 || w.spilled - w.room < step) return;
  if (detail::take_room(w.room_fd, w.room_at + w.room, w.spilled - w.room)) {
    w.room = w.spilled;
  } else {
    w.room_fd = -1;
  }
}

// Writes a formatted plane where it goes and adds its areas in face order.
bool write_plane(writing_sink& w, const plane_bytes& b) {
  const bool faces = w.with_faces();
  const bool vertices = w.with_vertices();
  const size_t vertex_bytes = vertices ? static_cast<size_t>(12 * b.nvertices) : 0;
  const size_t face_bytes = faces ? static_cast<size_t>(w.face_record() * b.nfaces) : 0;
  bool ok = true;
  if (faces && w.format == mt_stream_format::stl_binary && w.faces + b.nfaces > mt_stl_binary_max_facets) {
    w.too_many = true;
    ok = false;
  }
  if (ok && faces) {
    for (long f = 0; f < b.nfaces; ++f) w.area += static_cast<double>(b.areas[f]);
  }
  if (ok && w.spill != nullptr) {
    ok = write_all(b.vertices, vertex_bytes, w.spill) && write_all(b.faces, face_bytes, w.spill) &&
         reserve(&w.chunks, &w.chunk_capacity, 2 * (w.nchunks + 1));
    if (ok) {
      w.chunks[2 * w.nchunks] = static_cast<long>(vertex_bytes);
      w.chunks[2 * w.nchunks + 1] = static_cast<long>(face_bytes);
      ++w.nchunks;
      w.spilled += static_cast<long>(vertex_bytes + face_bytes);
      take_output_room(w);
    }
  } else if (ok && w.positioned) {
    ok = (!vertices || write_at(w.fp, w.vertices_at + 12 * static_cast<off_t>(w.vertices), b.vertices, vertex_bytes)) &&
         (!faces || write_at(w.fp, w.faces_at + 13 * static_cast<off_t>(w.faces), b.faces, face_bytes));
  } else if (ok) {
    ok = write_all(b.vertices, vertex_bytes, w.fp) && write_all(b.faces, face_bytes, w.fp);
  }
  const bool wrote = std::ferror(w.fp) == 0 && (w.spill == nullptr || std::ferror(w.spill) == 0);
  if (!ok && !w.too_many && wrote) w.out_of_memory = true;
  w.vertices += b.nvertices;
  w.faces += b.nfaces;
  return ok && wrote;
}

// The pass's planes to the writer thread through two buffers of bytes: the
// pass's threads format one while the writer writes the other.
struct writer_thread {
  writing_sink* w = nullptr;
  plane_bytes buffers[2];
  int next = 0;                // the buffer the pass fills next
  int handed = -1;             // the buffer handed over and not yet taken, or -1
  bool finishing = false;      // no more planes
  bool failed = false;         // the writer failed (read by the pass under the lock)
  bool memory_failed = false;  // memory ran out for a plane's bytes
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
      const bool ok = skip || write_plane(*w, buffers[b]);
      const int why = errno;
      held.lock();
      if (!ok && !failed) error = why;
      if (!ok) failed = true;
    }
  }
};

// Plane k's counts are known: room in the next buffer, once the writer is
// done with it (it has taken the plane handed over last, so it is done with
// the one before, which is this one).
bool lay_out_plane(void* context, long, long nvertices, long nfaces) {
  writer_thread& t = *static_cast<writer_thread*>(context);
  if (t.threaded) {
    std::unique_lock<std::mutex> held(t.lock);
    t.changed.wait(held, [&t] { return t.handed < 0; });
    if (t.failed) return false;
  }
  if (!reserve_plane(*t.w, &t.buffers[t.next], nvertices, nfaces)) {
    t.memory_failed = true;
    return false;
  }
  return true;
}

void format_row(void* context, const mt_mesh_plane& part, long vertex_at, long face_at) {
  writer_thread& t = *static_cast<writer_thread*>(context);
  format_part(*t.w, &t.buffers[t.next], part, vertex_at, face_at);
}

bool hand_plane(void* context, const mt_mesh_plane&) {
  writer_thread& t = *static_cast<writer_thread*>(context);
  if (!t.threaded) return write_plane(*t.w, t.buffers[t.next]);
  {
    std::lock_guard<std::mutex> held(t.lock);
    t.handed = t.next;
    t.next ^= 1;
  }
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
int sweep(const marchingtet_pars& pars, mt_power_map map, const mt_mesh_plane_sink& planes,
          mt_stream_outcome* outcome) {
  ++outcome->sweeps;
  return mt_indexed_mesh_planes(pars, map, 0, pars.nz, planes, outcome->message);
}

// A writing sweep: the planes formatted on the pass's threads and written by the writer thread.
int writing_sweep(const marchingtet_pars& pars, mt_power_map map, writing_sink* w, mt_stream_outcome* outcome) {
  writer_thread t;
  t.w = w;
  mt_mesh_plane_sink planes;
  planes.context = &t;
  planes.take = hand_plane;
  planes.lay_out = lay_out_plane;
  planes.format = format_row;
  planes.corners = w->format == mt_stream_format::stl_binary && w->with_faces();
  planes.areas = w->with_faces();
  start_writer(&t);
  const int status = sweep(pars, map, planes, outcome);
  const bool written = finish_writer(&t);
  if (t.memory_failed) w->out_of_memory = true;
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

// The threads that copy `bytes` of a spill into place: those of the pass,
// each with a share of some megabytes at least (a thread costs more than
// it copies below that), and no more than four: the writes into one file
// take turns on its lock, and more threads only spin on it while the reads
// they add are done (on a tmpfs, 243 MB took 0.026 s on four, 0.029 s on seven).
int copy_threads(long bytes) {
#if defined(RUVIDEZ_BACKEND_HOST)
  const long pool = cuda_standin::pool_size();
#else
  const long pool = static_cast<long>(std::thread::hardware_concurrency());
#endif
  constexpr long least_share = 4L << 20;
  constexpr long most = 4;
  return static_cast<int>(std::max(1L, std::min({pool, most, bytes / least_share})));
}

// The spilled bytes in the file's order (PLY: every plane's vertices, then
// every plane's faces) onto fp, after the header: on a seekable file at
// their places by several threads, elsewhere one after another.
// *no_memory tells a failure for want of memory from a failed read or write.
bool copy_spill(const writing_sink& w, bool seekable, FILE* fp, bool* no_memory) {
  std::vector<detail::spill_piece> pieces;
  try {
    pieces.reserve(static_cast<size_t>(2 * w.nchunks));
  } catch (...) {
    *no_memory = true;
    return false;
  }
  for (int part = 0; part < 2; ++part) {
    off_t at = 0;
    for (long c = 0; c < w.nchunks; ++c) {
      const long* chunk = w.chunks + 2 * c;
      pieces.push_back(detail::spill_piece{part == 0 ? at : at + chunk[0], chunk[part]});
      at += chunk[0] + chunk[1];
    }
  }
  if (seekable) {
    const off_t to = ftello(fp);
    if (to < 0 || std::fflush(fp) != 0) return false;
    const bool copied = detail::copy_spill_pieces(fileno(w.spill), pieces.data(), static_cast<long>(pieces.size()),
                                                  fileno(fp), to, copy_threads(w.spilled));
    if (!copied && errno == ENOMEM) *no_memory = true;  // a buffer: reads and writes of files do not say ENOMEM
    // Leave the stream at the file's end, as a writer from the start to the end would.
    return copied && fseeko(fp, to + w.spilled, SEEK_SET) == 0;
  }
  constexpr long buffer_bytes = 1L << 20;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(buffer_bytes));
  if (buffer == nullptr) {
    *no_memory = true;
    return false;
  }
  bool ok = true;
  for (const detail::spill_piece& piece : pieces) {
    ok = ok && copy_range(w.spill, piece.from, piece.length, fp, buffer, buffer_bytes);
  }
  std::free(buffer);
  return ok;
}

// One sweep into the spill, then the header and the spilled bytes in the
// file's order onto fp. On a seekable file the output's room is taken while
// the pass runs, so that the copy at the end writes into pages it has.
int through_spill(const marchingtet_pars& pars, mt_power_map map, const mt_stream_request& request, FILE* fp,
                  mt_stream_outcome* outcome) {
  writing_sink w;
  w.format = request.format;
  w.fp = fp;
  w.spill = request.spill;
  if (request.seekable) {
    w.room_at = ftello(fp);
    if (w.room_at >= 0) w.room_fd = fileno(fp);
  }
  const int status = writing_sweep(pars, map, &w, outcome);
  if (status != kelcu_success) return sweep_failed(status, w, outcome);
  bool ok = std::fflush(w.spill) == 0;
  if (w.format == mt_stream_format::stl_binary) {
    unsigned char header[stl_binary_header_bytes];
    stl_binary_header(static_cast<unsigned int>(w.faces), header);
    ok = ok && write_all(header, sizeof header, fp);
  } else {
    ok = ok && write_ply_header(fp, w.vertices, w.faces, request.ply_comments, false);
  }
  bool no_memory = false;
  if (ok && !copy_spill(w, request.seekable, fp, &no_memory)) {
    if (no_memory) std::snprintf(outcome->message, sizeof outcome->message, "out of memory for a copy buffer");
    ok = false;
  }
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
    mt_mesh_plane_sink planes;
    planes.context = &counted;
    planes.take = count_plane;
    const int status = sweep(pars, map, planes, outcome);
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
  int status = writing_sweep(pars, map, &w, outcome);
  if (status == kelcu_success && apart) {
    w.part = sweep_part::faces;
    w.faces = 0;
    w.vertices = 0;
    status = writing_sweep(pars, map, &w, outcome);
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
