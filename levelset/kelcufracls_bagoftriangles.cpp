// The triangle bag and its ASCII and binary STL writers.
#include "levelset/kelcufracls_bagoftriangles.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

// Facets between two looks at the stream's error flag: a full disk stops the
// writer within this many facets instead of formatting the rest of the mesh.
constexpr int facets_between_checks = 4096;

constexpr size_t stream_buffer_bytes = 1 << 20;

// Flushes fp; true when every write and the flush succeeded.
bool flushed_clean(FILE* fp) {
  const bool flushed = std::fflush(fp) == 0;
  return flushed && std::ferror(fp) == 0;
}

// Closes fp; true when every write and the close itself succeeded.
bool close_clean(FILE* fp) {
  const bool wrote = std::ferror(fp) == 0;
  const bool closed = std::fclose(fp) == 0;
  return wrote && closed;
}

void put_le32(unsigned char* out, std::uint32_t v) {
  out[0] = static_cast<unsigned char>(v & 0xffu);
  out[1] = static_cast<unsigned char>((v >> 8) & 0xffu);
  out[2] = static_cast<unsigned char>((v >> 16) & 0xffu);
  out[3] = static_cast<unsigned char>((v >> 24) & 0xffu);
}

void put_float_le(unsigned char* out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put_le32(out, bits);
}

}  // namespace

bagoftriangles::bagoftriangles() { trianglebuffer.resize(0); }

// The array's own destructor releases the buffer.
bagoftriangles::~bagoftriangles() {}

triangle bag_triangle(const bagoftriangles& bag, int i) {
  const float* f = bag.trianglebuffer.data + 9L * i;
  triangle t;
  t.p[0] = cuvec3f(f[0], f[1], f[2]);
  t.p[1] = cuvec3f(f[3], f[4], f[5]);
  t.p[2] = cuvec3f(f[6], f[7], f[8]);
  return t;
}

int save_stl_stream(const bagoftriangles& bag, FILE* fp) {
  std::fputs("solid levelset\n", fp);
  const int ntri = bag.trianglebuffer.length / 9;
  if (bag.trianglebuffer.length > 8) {
    for (int i = 0; i < ntri; ++i) {
      const triangle t = bag_triangle(bag, i);
      const cuvec3f n = t.normal();
      std::fprintf(fp, "facet normal %1.6g %1.6g %1.6g\n", static_cast<double>(n.x), static_cast<double>(n.y),
                   static_cast<double>(n.z));
      std::fputs("\touter loop\n", fp);
      for (const cuvec3f& v : t.p) {
        std::fprintf(fp, "\t\tvertex %1.6g %1.6g %1.6g\n", static_cast<double>(v.x), static_cast<double>(v.y),
                     static_cast<double>(v.z));
      }
      std::fputs("\tendloop\n", fp);
      std::fputs("endfacet\n", fp);
      if (i % facets_between_checks == 0 && std::ferror(fp) != 0) break;
    }
  }
  std::fputs("endsolid levelset\n", fp);
  return flushed_clean(fp) ? kelcu_success : kelcu_failure;
}

void stl_binary_header(unsigned int facets, unsigned char out[stl_binary_header_bytes]) {
  // Readers sniff "solid" at the start to recognise ASCII files, so the header must not begin with it.
  static const char title[] = "ruvidez level set mesh, binary STL";
  static_assert(sizeof title <= 80, "the binary STL header is 80 bytes");
  std::memset(out, 0, stl_binary_header_bytes);
  std::memcpy(out, title, sizeof title - 1);
  put_le32(out + 80, static_cast<std::uint32_t>(facets));
}

void stl_binary_facet(const triangle& t, unsigned char out[stl_binary_facet_bytes]) {
  const cuvec3f n = t.normal();
  const float values[12] = {n.x,      n.y,      n.z,      t.p[0].x, t.p[0].y, t.p[0].z,
                            t.p[1].x, t.p[1].y, t.p[1].z, t.p[2].x, t.p[2].y, t.p[2].z};
  for (int k = 0; k < 12; ++k) put_float_le(out + 4 * k, values[k]);
  out[48] = 0;
  out[49] = 0;
}

int save_stl_binary_stream(const bagoftriangles& bag, FILE* fp) {
  unsigned char header[stl_binary_header_bytes];
  const int ntri = bag.trianglebuffer.length > 8 ? bag.triangle_count() : 0;
  stl_binary_header(static_cast<unsigned int>(ntri), header);
  std::fwrite(header, 1, sizeof header, fp);

  unsigned char facet[stl_binary_facet_bytes];
  for (int i = 0; i < ntri; ++i) {
    stl_binary_facet(bag_triangle(bag, i), facet);
    if (std::fwrite(facet, 1, sizeof facet, fp) != sizeof facet) break;
  }
  return flushed_clean(fp) ? kelcu_success : kelcu_failure;
}

int bagoftriangles::save_stl(const char* path) const {
  FILE* fp = std::fopen(path, "w+");
  if (fp == nullptr) return kelcu_failure;
  std::setvbuf(fp, nullptr, _IOFBF, stream_buffer_bytes);
  const int written = save_stl_stream(*this, fp);
  return close_clean(fp) && written == kelcu_success ? kelcu_success : kelcu_failure;
}

int save_stl_binary(const bagoftriangles& bag, const char* path) {
  FILE* fp = std::fopen(path, "w+b");
  if (fp == nullptr) return kelcu_failure;
  std::setvbuf(fp, nullptr, _IOFBF, stream_buffer_bytes);
  const int written = save_stl_binary_stream(bag, fp);
  return close_clean(fp) && written == kelcu_success ? kelcu_success : kelcu_failure;
}

}  // namespace fractallevelset
}  // namespace ruvidez
