// The streaming writer of the indexed mesh (mesh_stream.hpp): the sweeps,
// and the plane sink that formats and writes one plane.
//
// A plane's items are formatted by a few threads, each a consecutive range
// into its own part of the plane's buffer, then the calling thread writes
// the buffer in one piece: the bytes do not depend on the threads. The
// areas are computed the same way into a buffer and summed in face order on
// the calling thread, so the sum is the whole mesh's.
#include "levelset/mesh_stream.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_indexedmesh.hpp"
#include "levelset/kelcufracls_plyfile.hpp"
#include "levelset/mesh_files.hpp"
#include "util/kelcu_defs.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

// Each thread takes at least this many items (below twice as many a plane is
// formatted on the calling thread alone): a thread costs tens of microseconds.
constexpr long items_a_thread = 1024;

// fn(first, count) over 0 ... n - 1 in consecutive ranges, on up to `threads`
// threads (the calling one among them). A thread that cannot be started
// leaves its range to the calling thread.
template <class Fn>
void in_parallel(long n, int threads, const Fn& fn) {
  const long teams = std::max(1L, std::min<long>(threads, n / items_a_thread));
  if (teams <= 1) {
    fn(0L, n);
    return;
  }
  const long size = (n + teams - 1) / teams;
  std::thread team[64];
  bool started[64] = {};
  const long helpers = teams - 1;  // teams <= threads <= 64
  for (long t = 0; t < helpers; ++t) {
    const long first = (t + 1) * size;
    const long count = std::max(0L, std::min(size, n - first));
    try {
      team[t] = std::thread([&fn, first, count] { fn(first, count); });
      started[t] = true;
    } catch (...) {
      fn(first, count);
    }
  }
  fn(0L, std::min(size, n));
  for (long t = 0; t < helpers; ++t) {
    if (started[t]) team[t].join();
  }
}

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

bool write_all(const void* data, size_t bytes, FILE* fp) { return std::fwrite(data, 1, bytes, fp) == bytes; }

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
  int threads = 1;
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
  float* areas = nullptr;
  long areas_capacity = 0;

  writing_sink() = default;
  ~writing_sink() {
    std::free(bytes);
    std::free(areas);
  }
  writing_sink(const writing_sink&) = delete;
  writing_sink& operator=(const writing_sink&) = delete;
};

bool add_areas(writing_sink& w, const mt_mesh_plane& plane) {
  if (!reserve(&w.areas, &w.areas_capacity, plane.nfaces)) return false;
  float* areas = w.areas;
  const float* corners = plane.corners;
  in_parallel(plane.nfaces, w.threads, [=](long first, long n) {
    for (long f = first; f < first + n; ++f) areas[f] = corner_triangle(corners + 9 * f).area();
  });
  for (long f = 0; f < plane.nfaces; ++f) w.area += static_cast<double>(areas[f]);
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
  in_parallel(plane.nfaces, w.threads, [=](long first, long n) {
    for (long f = first; f < first + n; ++f) {
      stl_binary_facet(corner_triangle(corners + 9 * f), out + stl_binary_facet_bytes * f);
    }
  });
  return write_all(out, static_cast<size_t>(plane.nfaces * stl_binary_facet_bytes), w.fp);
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
  if (w.positioned) return write_at(w.fp, w.vertices_at + 12 * static_cast<off_t>(w.vertices), data, length);
  return write_all(data, length, w.fp);
}

bool write_ply_faces(writing_sink& w, const mt_mesh_plane& plane) {
  if (!reserve(&w.bytes, &w.bytes_capacity, 13 * plane.nfaces)) return false;
  unsigned char* out = w.bytes;
  const int* faces = plane.faces;
  in_parallel(plane.nfaces, w.threads,
              [=](long first, long n) { mt_ply_face_records(faces + 3 * first, n, out + 13 * first); });
  const size_t length = static_cast<size_t>(13 * plane.nfaces);
  if (w.positioned) return write_at(w.fp, w.faces_at + 13 * static_cast<off_t>(w.faces), out, length);
  return write_all(out, length, w.fp);
}

bool write_plane(void* context, const mt_mesh_plane& plane) {
  writing_sink& w = *static_cast<writing_sink*>(context);
  const bool faces = w.part != sweep_part::vertices;
  const bool vertices = w.part != sweep_part::faces && w.format == mt_stream_format::ply;
  bool ok = true;
  if (faces && !add_areas(w, plane)) ok = false;
  if (ok && w.format == mt_stream_format::stl_binary) ok = write_stl_plane(w, plane);
  if (ok && vertices) ok = write_ply_vertices(w, plane);
  if (ok && faces && w.format == mt_stream_format::ply) ok = write_ply_faces(w, plane);
  if (!ok && !w.too_many && std::ferror(w.fp) == 0) w.out_of_memory = true;
  w.vertices += plane.nvertices;
  w.faces += plane.nfaces;
  return ok && std::ferror(w.fp) == 0;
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

}  // namespace

int mt_stream_mesh(const marchingtet_pars& pars, mt_power_map map, const mt_stream_request& request, FILE* fp,
                   mt_stream_outcome* outcome) {
  *outcome = mt_stream_outcome();
  const bool stl = request.format == mt_stream_format::stl_binary;
  writing_sink w;
  w.format = request.format;
  w.fp = fp;
  w.threads =
      request.threads > 0 ? request.threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  w.threads = std::min(w.threads, 64);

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
  int status = sweep(pars, map, write_plane, &w, !apart || stl, outcome);
  if (status == kelcu_success && apart) {
    w.part = sweep_part::faces;
    w.faces = 0;
    w.vertices = 0;
    status = sweep(pars, map, write_plane, &w, true, outcome);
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
