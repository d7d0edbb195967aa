// libFuzzer harness of the triangle extraction of one tetrahedron
// (mt_count_triangles, mt_find_triangles). The first byte picks the mode:
//
// raw: four values and four points from the input's bits, any floats at all.
//   mt_find_triangles returns mt_count_triangles, leaves both triangles
//   untouched when it finds none, and when no value is infinite and every
//   coordinate is finite and within a quarter of the float range, builds
//   finite points only: a NaN value counts as 0, and a cut towards it ends on
//   its vertex.
//
// oriented: small integer values (-3..3) and integer points (-8..8) of a
//   tetrahedron with positive volume. Every triangle that is not degenerate
//   lies in the zero plane of the linear interpolant and faces as the
//   extraction promises: a triangle of cut points towards increasing values;
//   a face of three zero vertices towards decreasing values, or, for the face
//   opposite vertex 0, towards vertex 0.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.hpp"
#include "levelset/kelcufracls_mtcube.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using fuzz_support::fail;
using ruvidez::cuvec3f;

struct input {
  const std::uint8_t* data;
  size_t size;
  size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  float raw_float() {
    std::uint8_t b[4] = {byte(), byte(), byte(), byte()};
    float f;
    std::memcpy(&f, b, sizeof f);
    return f;
  }
};

bool same_bits(const triangle& a, const triangle& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

triangle sentinel() {
  triangle t;
  for (cuvec3f& p : t.p) p = cuvec3f(12345.0f, -6789.0f, 0.5f);
  return t;
}

int found(const tetrahedron& tet, const tetrahedron_feinds& fe, triangle& t1, triangle& t2) {
  t1 = sentinel();
  t2 = sentinel();
  const int n = mt_find_triangles(tet, fe, t1, t2);
  const int counted = mt_count_triangles(fe);
  if (n != counted) fail("mt_find_triangles found %d triangles, mt_count_triangles counts %d", n, counted);
  if (n < 0 || n > 2) fail("%d triangles in one tetrahedron", n);
  if (n == 0 && (!same_bits(t1, sentinel()) || !same_bits(t2, sentinel()))) fail("no triangle, yet one was written");
  return n;
}

bool finite(const cuvec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void raw_case(input& in) {
  tetrahedron tet;
  tetrahedron_feinds fe;
  for (float& v : fe.vals) v = in.raw_float();
  for (cuvec3f& p : tet.p) p = cuvec3f(in.raw_float(), in.raw_float(), in.raw_float());
  triangle t1, t2;
  const int n = found(tet, fe, t1, t2);

  bool sane = true;
  for (float v : fe.vals) sane = sane && !std::isinf(v);
  for (const cuvec3f& p : tet.p) {
    sane = sane && finite(p) && std::fabs(p.x) <= 8.5e37f && std::fabs(p.y) <= 8.5e37f && std::fabs(p.z) <= 8.5e37f;
  }
  if (!sane) return;
  for (int k = 0; k < n; ++k) {
    for (const cuvec3f& p : (k == 0 ? t1 : t2).p) {
      if (!finite(p))
        fail("a non-finite point from finite points and values that are not infinite (triangle %d)", k + 1);
    }
  }
}

struct vec {
  double x, y, z;
};
vec of(const cuvec3f& p) { return {p.x, p.y, p.z}; }
vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec cross(vec a, vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(vec a) { return std::sqrt(dot(a, a)); }

void oriented_case(input& in) {
  tetrahedron tet;
  tetrahedron_feinds fe;
  for (float& v : fe.vals) v = static_cast<float>(static_cast<int>(in.byte() % 7) - 3);
  for (cuvec3f& p : tet.p) {
    p = cuvec3f(static_cast<float>(in.byte() % 17) - 8.0f, static_cast<float>(in.byte() % 17) - 8.0f,
                static_cast<float>(in.byte() % 17) - 8.0f);
  }
  const vec e1 = of(tet.p[1]) - of(tet.p[0]);
  const vec e2 = of(tet.p[2]) - of(tet.p[0]);
  const vec e3 = of(tet.p[3]) - of(tet.p[0]);
  double det = dot(e3, cross(e1, e2));  // exact: small integers
  if (det == 0.0) return;
  if (det < 0.0) {  // swap two vertices: now positively oriented
    std::swap(tet.p[2], tet.p[3]);
    std::swap(fe.vals[2], fe.vals[3]);
  }
  // Gradient of the linear interpolant: E g = (f1 - f0, f2 - f0, f3 - f0) for the edge rows E.
  const vec a = of(tet.p[1]) - of(tet.p[0]);
  const vec b = of(tet.p[2]) - of(tet.p[0]);
  const vec c = of(tet.p[3]) - of(tet.p[0]);
  det = dot(a, cross(b, c));
  const double d1 = static_cast<double>(fe.vals[1]) - fe.vals[0];
  const double d2 = static_cast<double>(fe.vals[2]) - fe.vals[0];
  const double d3 = static_cast<double>(fe.vals[3]) - fe.vals[0];
  const vec bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
  const vec g = {(d1 * bc.x + d2 * ca.x + d3 * ab.x) / det, (d1 * bc.y + d2 * ca.y + d3 * ab.y) / det,
                 (d1 * bc.z + d2 * ca.z + d3 * ab.z) / det};

  triangle t1, t2;
  const int n = found(tet, fe, t1, t2);
  int zeros = 0;
  for (float v : fe.vals) zeros += v == 0.0f;
  for (int k = 0; k < n; ++k) {
    const triangle& t = k == 0 ? t1 : t2;
    const vec normal = cross(of(t.p[1]) - of(t.p[0]), of(t.p[2]) - of(t.p[0]));
    if (norm(normal) < 1e-9) continue;  // degenerate: a cut landed on a zero vertex
    if (zeros == 3) {
      if (fe.vals[0] != 0.0f) {
        if (!(dot(normal, of(tet.p[0]) - of(t.p[0])) > 0.0)) fail("the face opposite vertex 0 faces away from it");
      } else if (!(dot(normal, g) < 0.0)) {
        fail("a zero face faces increasing values");
      }
      continue;
    }
    // A triangle of cut points lies in the zero plane: its normal is parallel to the gradient.
    const double cosine = dot(normal, g) / (norm(normal) * norm(g));
    if (!(cosine > 0.999)) fail("triangle %d faces against increasing values (cosine %.6f)", k + 1, cosine);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  input in{data, size};
  if (in.byte() % 2 == 0) {
    raw_case(in);
  } else {
    oriented_case(in);
  }
  return 0;
}
