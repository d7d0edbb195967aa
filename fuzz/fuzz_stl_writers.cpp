// libFuzzer harness of the STL writers: any float buffer (any length, NaN,
// infinities, huge and subnormal values) is written as ASCII and as binary
// STL into memory and read back. The ASCII file must hold, line by line,
// every whole triangle's normal and vertices as "%1.6g" prints them (within
// half a unit in the sixth digit, NaN as NaN, infinities and signed zeros as
// they are); the binary file must hold the same floats bit for bit, the
// count, and a header that does not begin with "solid". A triangle whose
// edge cross product, as computed in single precision, is finite and between
// 1e-18 and 1e18 long gets a normal of length 1. (Outside those bounds the
// float products overflow, and the normal written is NaN or (0, 0, 0), or
// the squares fall below the normal floats and the normal loses its length:
// edges beyond about 1e19, or tiny triangles.)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "util/defs.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using fuzz_support::fail;
using ruvidez::cuvec3f;

// Whether text, read by strtod, is what "%1.6g" makes of v.
bool printed_as(double got, float v) {
  const double d = static_cast<double>(v);
  if (std::isnan(d)) return std::isnan(got);
  if (std::isinf(d) || d == 0.0) return got == d && std::signbit(got) == std::signbit(d);
  return std::fabs(got - d) <= 5.0000001e-6 * std::fabs(d) && std::signbit(got) == std::signbit(d);
}

struct reader {
  const std::string& text;
  size_t at = 0;

  void expect(const char* literal, long facet) {
    const size_t n = std::strlen(literal);
    if (text.compare(at, n, literal) != 0) fail("the ASCII file lacks '%s' at facet %ld", literal, facet);
    at += n;
  }
  // Three numbers separated by single blanks, then the end of the line.
  void numbers(const cuvec3f& expected, long facet) {
    const float want[3] = {expected.x, expected.y, expected.z};
    for (int k = 0; k < 3; ++k) {
      if (k > 0) expect(" ", facet);
      const char* start = text.c_str() + at;
      char* end = nullptr;
      const double got = std::strtod(start, &end);
      if (end == start) fail("no number at facet %ld", facet);
      if (!printed_as(got, want[k])) fail("facet %ld holds %.9g for %.9g", facet, got, static_cast<double>(want[k]));
      at += static_cast<size_t>(end - start);
    }
    expect("\n", facet);
  }
};

void check_normal(const triangle& t, long i) {
  const cuvec3f e[2] = {t.p[1] - t.p[0], t.p[2] - t.p[0]};
  const cuvec3f c = ruvidez::cuvec3f_cross(e[0], e[1]);
  const double cross =
      std::sqrt(static_cast<double>(c.x) * c.x + static_cast<double>(c.y) * c.y + static_cast<double>(c.z) * c.z);
  if (!(cross >= 1e-18 && cross <= 1e18)) return;
  const cuvec3f n = t.normal();
  const double length =
      std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y + static_cast<double>(n.z) * n.z);
  if (!(std::fabs(length - 1.0) < 1e-5)) fail("facet %ld: a normal of length %.9g", i, length);
}

void check_ascii(const bagoftriangles& bag, const std::string& file) {
  reader r{file};
  r.expect("solid levelset\n", -1);
  const int ntri = bag.trianglebuffer.length > 8 ? bag.triangle_count() : 0;
  for (long i = 0; i < ntri; ++i) {
    const triangle t = bag_triangle(bag, static_cast<int>(i));
    check_normal(t, i);
    r.expect("facet normal ", i);
    r.numbers(t.normal(), i);
    r.expect("\touter loop\n", i);
    for (const cuvec3f& v : t.p) {
      r.expect("\t\tvertex ", i);
      r.numbers(v, i);
    }
    r.expect("\tendloop\n", i);
    r.expect("endfacet\n", i);
  }
  r.expect("endsolid levelset\n", ntri);
  if (r.at != file.size()) fail("the ASCII file goes on after endsolid");
}

std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void check_binary(const bagoftriangles& bag, const std::string& file) {
  const int ntri = bag.trianglebuffer.length > 8 ? bag.triangle_count() : 0;
  if (file.size() != 84 + 50 * static_cast<size_t>(ntri))
    fail("binary file of %zu bytes for %d facets", file.size(), ntri);
  if (file.compare(0, 5, "solid") == 0) fail("the binary header begins with 'solid'");
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  if (le32(b + 80) != static_cast<std::uint32_t>(ntri)) fail("binary count %u for %d facets", le32(b + 80), ntri);
  for (int i = 0; i < ntri; ++i) {
    const triangle t = bag_triangle(bag, i);
    const cuvec3f n = t.normal();
    const float want[12] = {n.x,      n.y,      n.z,      t.p[0].x, t.p[0].y, t.p[0].z,
                            t.p[1].x, t.p[1].y, t.p[1].z, t.p[2].x, t.p[2].y, t.p[2].z};
    const unsigned char* facet = b + 84 + 50 * static_cast<size_t>(i);
    for (int k = 0; k < 12; ++k) {
      std::uint32_t bits;
      std::memcpy(&bits, &want[k], sizeof bits);
      if (le32(facet + 4 * k) != bits) fail("binary facet %d, float %d differs", i, k);
    }
    if (facet[48] != 0 || facet[49] != 0) fail("binary facet %d has an attribute", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Up to 4000 triangles; a length that is not a multiple of 9 leaves floats outside every triangle.
  const size_t floats = std::min<size_t>(size / sizeof(float), 9 * 4000 + 8);
  bagoftriangles bag;
  if (bag.trianglebuffer.resize(static_cast<int>(floats)) != ruvidez::kelcu_success) return 0;
  if (floats > 0) std::memcpy(bag.trianglebuffer.data, data, floats * sizeof(float));
  check_ascii(bag, fuzz_support::written(bag, save_stl_stream));
  check_binary(bag, fuzz_support::written(bag, save_stl_binary_stream));
  return 0;
}
