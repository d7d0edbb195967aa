// Binary STL, OBJ and binary glTF of the indexed mesh, and its vertex
// normals (mesh_files.hpp).
//
// Each writer formats a block of items into a local buffer and writes the
// block, looking at the stream's error flag between blocks, so a full disk
// stops it early and there is no write per item.
#include "levelset/mesh_files.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "levelset/detail/file_writes.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "util/defs.hpp"
#include "util/host_alloc.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

// Largest number of items formatted per fwrite call. At 50 bytes a facet a block takes 204800
// bytes, at 12 bytes a vertex 49152.
constexpr long block_items = 4096;

using detail::write_all;

// The flush sits in its own statement, so it runs even when wrote is already false. It has to come
// before the last ferror, because bytes still in the stdio buffer can fail only when they are
// flushed.
bool finished(FILE* fp, bool wrote) {
  const bool flushed = std::fflush(fp) == 0;
  return wrote && flushed && std::ferror(fp) == 0;
}

// Shifting instead of copying memory gives the same bytes on a host of either byte order:
// 0x46546C67 comes out as 67 6C 54 46.
void put_le32(unsigned char* out, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>((v >> (8 * b)) & 0xffu);
}

// memcpy reads the bit pattern without breaking the aliasing rules, as a pointer cast would. It
// needs a 4-byte float.
std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The 3L widens the product to long, so a narrower vertex index cannot overflow in it. Nothing
// checks the index: it must lie in 0 ... nvertices-1.
const float* vertex_of(const mt_indexed_mesh& mesh, long face, int corner) {
  return mesh.vertices + 3L * mesh.faces[3 * face + corner];
}

triangle face_triangle(const mt_indexed_mesh& mesh, long f) {
  triangle t;
  for (int v = 0; v < 3; ++v) {
    const float* p = vertex_of(mesh, f, v);
    t.p[v] = cuvec3f(p[0], p[1], p[2]);
  }
  return t;
}

// n floats as little-endian float32 into out.
void put_floats(unsigned char* out, const float* f, long n) {
  for (long q = 0; q < n; ++q) put_le32(out + 4 * q, float_bits(f[q]));
}

// n items of `bytes` each, formatted by fill(first, count, out) a block at a time.
template <class Fill>
bool write_blocks(long n, long bytes, FILE* fp, Fill&& fill) {
  // One buffer serves all the blocks, so its size depends on the item and not on the mesh. It is
  // allocated even for n = 0.
  unsigned char* block = static_cast<unsigned char*>(util::host_malloc(static_cast<size_t>(block_items * bytes)));
  if (block == nullptr) return false;
  bool ok = true;
  // The last block may be short: n = 10000 gives blocks of 4096, 4096 and 1808 items. The first
  // failed block ends the loop.
  for (long first = 0; ok && first < n; first += block_items) {
    const long count = n - first < block_items ? n - first : block_items;
    fill(first, count, block);
    ok = write_all(block, static_cast<size_t>(count * bytes), fp) && std::ferror(fp) == 0;
  }
  std::free(block);
  return ok;
}

}  // namespace

float* mt_vertex_normals(const mt_indexed_mesh& mesh) {
  if (mesh.nvertices <= 0) return nullptr;
  const size_t nv = static_cast<size_t>(mesh.nvertices);
  // The zeros from calloc matter: the faces only add to these sums, and a vertex that no face
  // names keeps (0, 0, 0).
  double* sum = static_cast<double*>(std::calloc(3 * nv, sizeof(double)));
  float* out = static_cast<float*>(util::host_malloc(3 * nv * sizeof(float)));
  // Either allocation may be the one that failed. Both are freed, which does nothing for a null
  // pointer.
  if (sum == nullptr || out == nullptr) {
    std::free(sum);
    std::free(out);
    return nullptr;
  }
  for (long f = 0; f < mesh.nfaces; ++f) {
    double p[3][3];
    for (int v = 0; v < 3; ++v) {
      const float* q = vertex_of(mesh, f, v);
      for (int a = 0; a < 3; ++a) p[v][a] = q[a];
    }
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // The cross product is left unscaled, so its length, twice the face's area, is the weight.
    // Corners (0,0,0), (2,0,0), (0,1,0) give (0, 0, 2) for an area of 1, and a degenerate face
    // adds nothing.
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int v = 0; v < 3; ++v) {
      double* s = sum + 3L * mesh.faces[3 * f + v];
      for (int a = 0; a < 3; ++a) s[a] += n[a];
    }
  }
  for (size_t v = 0; v < nv; ++v) {
    const double* s = sum + 3 * v;
    const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    // The test keeps 0/0 out of the result, both for a vertex without faces and for one whose
    // faces' normals cancel exactly.
    for (int a = 0; a < 3; ++a) out[3 * v + a] = length > 0.0 ? static_cast<float>(s[a] / length) : 0.0f;
  }
  std::free(sum);
  return out;
}

int save_stl_binary_stream(const mt_indexed_mesh& mesh, FILE* fp) {
  // Tested before the first write, so a refused mesh leaves fp untouched and the cast to unsigned
  // int below loses nothing.
  if (mesh.nfaces > mt_stl_binary_max_facets) return kelcu_failure;
  unsigned char header[stl_binary_header_bytes];
  stl_binary_header(static_cast<unsigned int>(mesh.nfaces), header);
  const bool wrote = write_all(header, sizeof header, fp) &&
                     write_blocks(mesh.nfaces, stl_binary_facet_bytes, fp, [&](long first, long n, unsigned char* out) {
                       // f counts within the block and first + f within the mesh. The 50 has to
                       // agree with stl_binary_facet_bytes, which sized the block.
                       for (long f = 0; f < n; ++f) stl_binary_facet(face_triangle(mesh, first + f), out + 50 * f);
                     });
  return finished(fp, wrote) ? kelcu_success : kelcu_failure;
}

int save_obj_stream(const mt_indexed_mesh& mesh, const float* normals, FILE* fp) {
  bool ok = std::fprintf(fp, "# ruvidez level set mesh: %ld vertices, %ld faces\n", mesh.nvertices, mesh.nfaces) > 0;
  for (long v = 0; ok && v < mesh.nvertices; ++v) {
    const float* p = mesh.vertices + 3 * v;
    ok = std::fprintf(fp, "v %.9g %.9g %.9g\n", p[0], p[1], p[2]) > 0;
    if (ok && (v & 4095) == 0) ok = std::ferror(fp) == 0;
  }
  // The vn lines follow the vertex order, so vertex and normal share one number in the face lines.
  for (long v = 0; ok && normals != nullptr && v < mesh.nvertices; ++v) {
    const float* n = normals + 3 * v;
    ok = std::fprintf(fp, "vn %.9g %.9g %.9g\n", n[0], n[1], n[2]) > 0;
    if (ok && (v & 4095) == 0) ok = std::ferror(fp) == 0;
  }
  for (long f = 0; ok && f < mesh.nfaces; ++f) {
    // OBJ numbers start at 1. Adding 1L does the sum in long, so the largest index cannot wrap.
    const long a = mesh.faces[3 * f] + 1L;
    const long b = mesh.faces[3 * f + 1] + 1L;
    const long c = mesh.faces[3 * f + 2] + 1L;
    // The empty place between the slashes is the texture coordinate, which this mesh lacks. Face
    // (0, 1, 2) prints as "f 1//1 2//2 3//3".
    ok = normals != nullptr ? std::fprintf(fp, "f %ld//%ld %ld//%ld %ld//%ld\n", a, a, b, b, c, c) > 0
                            : std::fprintf(fp, "f %ld %ld %ld\n", a, b, c) > 0;
    if (ok && (f & 4095) == 0) ok = std::ferror(fp) == 0;
  }
  return finished(fp, ok) ? kelcu_success : kelcu_failure;
}

namespace {

// The glTF binary chunk: positions, indices, then normals, each a multiple of 4 bytes.
struct glb_layout {
  // These are byte lengths, not offsets; bin is the sum of the other three.
  std::uint64_t positions, indices, normals, bin;
  std::string json;  // padded with spaces to a multiple of 4
  std::uint64_t total;
};

std::string number(float f) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", f);
  return text;
}

// Both the size query and the writer take their numbers from here, so they agree as long as both
// say the same about normals.
glb_layout layout_of(const mt_indexed_mesh& mesh, bool normals) {
  glb_layout g;
  // 12 bytes are three 4-byte values. A mesh of 4 vertices and 4 faces with normals has 48 + 48 +
  // 48 = 144 bytes in bin.
  g.positions = 12ull * static_cast<std::uint64_t>(mesh.nvertices);
  g.indices = 12ull * static_cast<std::uint64_t>(mesh.nfaces);
  g.normals = normals ? g.positions : 0;
  g.bin = g.positions + g.indices + g.normals;
  std::string& j = g.json;
  j = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"ruvidez level set mesh\"},\"scene\":0,";
  // This branch reads no vertex, so an empty mesh may have none. glTF also forbids an accessor
  // with a count of 0.
  if (mesh.nfaces == 0) {
    j += "\"scenes\":[{}]}";
  } else {
    // Starting from vertex 0 relies on a mesh with faces having at least one vertex.
    float lo[3] = {mesh.vertices[0], mesh.vertices[1], mesh.vertices[2]};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (long v = 0; v < mesh.nvertices; ++v) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::fmin(lo[a], mesh.vertices[3 * v + a]);
        hi[a] = std::fmax(hi[a], mesh.vertices[3 * v + a]);
      }
    }
    const std::string V = std::to_string(mesh.nvertices);
    j += "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{"
         "\"POSITION\":0";
    if (normals) j += ",\"NORMAL\":2";
    j += "},\"indices\":1,\"mode\":4}]}],\"buffers\":[{\"byteLength\":" + std::to_string(g.bin) + "}],";
    j += "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(g.positions) +
         ",\"target\":34962},{\"buffer\":0,\"byteOffset\":" + std::to_string(g.positions) +
         ",\"byteLength\":" + std::to_string(g.indices) + ",\"target\":34963}";
    // Normals come last, as view and accessor 2, so leaving them out renumbers nothing.
    if (normals) {
      j += ",{\"buffer\":0,\"byteOffset\":" + std::to_string(g.positions + g.indices) +
           ",\"byteLength\":" + std::to_string(g.normals) + ",\"target\":34962}";
    }
    j += "],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + V + ",\"type\":\"VEC3\",\"min\":[" +
         number(lo[0]) + "," + number(lo[1]) + "," + number(lo[2]) + "],\"max\":[" + number(hi[0]) + "," +
         number(hi[1]) + "," + number(hi[2]) +
         "]},{\"bufferView\":1,\"componentType\":5125,\"count\":" + std::to_string(3 * mesh.nfaces) +
         ",\"type\":\"SCALAR\"}";
    if (normals) j += ",{\"bufferView\":2,\"componentType\":5126,\"count\":" + V + ",\"type\":\"VEC3\"}";
    j += "]}";
  }
  while (j.size() % 4 != 0) j += ' ';
  // File header, JSON chunk header and padded JSON, then the binary chunk with its own 8-byte
  // header if it has any bytes. j must already be padded here.
  g.total = 12 + 8 + j.size() + (g.bin > 0 ? 8 + g.bin : 0);
  return g;
}

}  // namespace

// Builds the whole JSON, including the scan for the bounds, so a call costs time proportional to
// the vertices.
std::uint64_t mt_glb_bytes(const mt_indexed_mesh& mesh, bool normals) { return layout_of(mesh, normals).total; }

int save_glb_stream(const mt_indexed_mesh& mesh, const float* normals, FILE* fp) {
  const glb_layout g = layout_of(mesh, normals != nullptr);
  // The total covers both chunks, so this one test also makes the casts of their lengths below
  // exact.
  if (g.total > 0xffffffffull) return kelcu_failure;
  unsigned char head[20];
  put_le32(head, 0x46546C67u);  // "glTF"
  put_le32(head + 4, 2);
  put_le32(head + 8, static_cast<std::uint32_t>(g.total));
  put_le32(head + 12, static_cast<std::uint32_t>(g.json.size()));
  put_le32(head + 16, 0x4E4F534Au);  // "JSON"
  bool ok = write_all(head, sizeof head, fp) && write_all(g.json.data(), g.json.size(), fp);
  // Without binary data the chunk is left out entirely, header included, as total assumes.
  if (ok && g.bin > 0) {
    unsigned char bin_head[8];
    put_le32(bin_head, static_cast<std::uint32_t>(g.bin));
    put_le32(bin_head + 4, 0x004E4942u);  // "BIN\0"
    // The blocks must go out in the order of the byteOffsets in the JSON: positions, indices,
    // normals.
    ok = write_all(bin_head, sizeof bin_head, fp) &&
         write_blocks(
             mesh.nvertices, 12, fp,
             [&](long first, long n, unsigned char* out) { put_floats(out, mesh.vertices + 3 * first, 3 * n); }) &&
         write_blocks(mesh.nfaces, 12, fp, [&](long first, long n, unsigned char* out) {
           // Indices stay counted from 0 here, unlike in the OBJ file.
           for (long q = 0; q < 3 * n; ++q)
             put_le32(out + 4 * q, static_cast<std::uint32_t>(mesh.faces[3 * first + q]));
         });
    if (ok && normals != nullptr) {
      ok = write_blocks(mesh.nvertices, 12, fp,
                        [&](long first, long n, unsigned char* out) { put_floats(out, normals + 3 * first, 3 * n); });
    }
  }
  return finished(fp, ok) ? kelcu_success : kelcu_failure;
}

}  // namespace fractallevelset
}  // namespace ruvidez
