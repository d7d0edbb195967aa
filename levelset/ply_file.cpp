// The binary PLY writer of the indexed mesh (ply_file.hpp).
//
// Vertices go out as they lie in memory when the host is little-endian (a
// float's bytes are then already the file's); faces are packed into 13-byte
// records a block at a time. Either way the writer touches every byte once
// and makes a few large writes, not one per face.
#include "levelset/ply_file.hpp"

#include <cstdint>
#include <cstring>

#include "levelset/detail/file_writes.hpp"
#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

constexpr long block_items = 4096;

constexpr bool host_is_little_endian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

void put_le32(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v & 0xffu);
  out[1] = static_cast<unsigned char>((v >> 8) & 0xffu);
  out[2] = static_cast<unsigned char>((v >> 16) & 0xffu);
  out[3] = static_cast<unsigned char>((v >> 24) & 0xffu);
}

using detail::write_all;

void put_float(unsigned char* out, const float* f) {
  std::uint32_t bits;
  std::memcpy(&bits, f, 4);
  put_le32(out, bits);
}

// With normals each vertex is x y z nx ny nz, interleaved a block at a time.
bool write_vertices(const mt_indexed_mesh& mesh, const float* normals, FILE* fp) {
  if (normals == nullptr && host_is_little_endian()) {
    return write_all(mesh.vertices, static_cast<size_t>(mesh.nvertices) * 12, fp);
  }
  const long stride = normals != nullptr ? 24 : 12;
  unsigned char block[24 * block_items];
  for (long first = 0; first < mesh.nvertices; first += block_items) {
    const long n = mesh.nvertices - first < block_items ? mesh.nvertices - first : block_items;
    for (long v = 0; v < n; ++v) {
      unsigned char* out = block + stride * v;
      for (int a = 0; a < 3; ++a) put_float(out + 4 * a, mesh.vertices + 3 * (first + v) + a);
      if (normals != nullptr) {
        for (int a = 0; a < 3; ++a) put_float(out + 12 + 4 * a, normals + 3 * (first + v) + a);
      }
    }
    if (!write_all(block, static_cast<size_t>(stride * n), fp)) return false;
  }
  return true;
}

// Each line of text as a header comment line (a PLY comment is one line).
bool write_comments(const char* text, FILE* fp) {
  if (text == nullptr) return true;
  while (*text != '\0') {
    const char* end = std::strchr(text, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text);
    if (std::fprintf(fp, "comment %.*s\n", static_cast<int>(length), text) < 0) return false;
    text += length;
    if (*text == '\n') ++text;
  }
  return true;
}

bool write_faces(const mt_indexed_mesh& mesh, FILE* fp) {
  unsigned char block[13 * block_items];
  for (long first = 0; first < mesh.nfaces; first += block_items) {
    const long n = mesh.nfaces - first < block_items ? mesh.nfaces - first : block_items;
    mt_ply_face_records(mesh.faces + 3 * first, n, block);
    if (!write_all(block, static_cast<size_t>(13 * n), fp)) return false;
  }
  return true;
}

}  // namespace

void mt_ply_face_records(const int* f, long n, unsigned char* out) {
  for (long q = 0; q < n; ++q, out += 13, f += 3) {
    out[0] = 3;
    if (host_is_little_endian()) {
      std::memcpy(out + 1, f, 12);
    } else {
      for (int v = 0; v < 3; ++v) put_le32(out + 1 + 4 * v, static_cast<std::uint32_t>(f[v]));
    }
  }
}

bool write_ply_header(FILE* fp, long nvertices, long nfaces, const char* comments, bool normals) {
  bool wrote = std::fprintf(fp,
                            "ply\n"
                            "format binary_little_endian 1.0\n"
                            "comment ruvidez level set mesh\n") > 0 &&
               write_comments(comments, fp) &&
               std::fprintf(fp,
                            "element vertex %ld\n"
                            "property float x\n"
                            "property float y\n"
                            "property float z\n",
                            nvertices) > 0;
  if (wrote && normals) {
    wrote = std::fprintf(fp,
                         "property float nx\n"
                         "property float ny\n"
                         "property float nz\n") > 0;
  }
  return wrote && std::fprintf(fp,
                               "element face %ld\n"
                               "property list uchar int vertex_indices\n"
                               "end_header\n",
                               nfaces) > 0;
}

int save_ply_stream(const mt_indexed_mesh& mesh, FILE* fp) { return save_ply_stream(mesh, fp, mt_ply_extras()); }

int save_ply_stream(const mt_indexed_mesh& mesh, FILE* fp, const mt_ply_extras& extras) {
  const bool wrote = write_ply_header(fp, mesh.nvertices, mesh.nfaces, extras.comments, extras.normals != nullptr) &&
                     write_vertices(mesh, extras.normals, fp) && write_faces(mesh, fp);
  const bool flushed = std::fflush(fp) == 0;
  return wrote && flushed && std::ferror(fp) == 0 ? kelcu_success : kelcu_failure;
}

int save_ply(const mt_indexed_mesh& mesh, const char* path) {
  FILE* fp = std::fopen(path, "wb");
  if (fp == nullptr) return kelcu_failure;
  const int written = save_ply_stream(mesh, fp);
  const bool closed = std::fclose(fp) == 0;
  return written == kelcu_success && closed ? kelcu_success : kelcu_failure;
}

}  // namespace fractallevelset
}  // namespace ruvidez
