// The chunk walk's triangle areas, many at a time (area_batch.hpp).
#include "levelset/detail/host_engine/area_batch.hpp"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

// A symbolic vertex of the extraction: 4 i + j for the cut c(i, j), 16 + m
// for vertex m of the tetrahedron.
struct vertex_code {
  int code;
};

struct pattern {
  int triangles;       // 0, 1 or 2
  unsigned char v[6];  // the vertex codes of triangle 0, then triangle 1
};

// The triangles of every sign pattern, by the one extraction: pattern
// s0 + 3 s1 + 9 s2 + 27 s3 with s in {0: below, 1: neither, 2: above}.
struct pattern_table {
  pattern p[81];

  pattern_table() {
    for (int key = 0; key < 81; ++key) {
      float f[4];
      for (int m = 0, rest = key; m < 4; ++m, rest /= 3) f[m] = static_cast<float>(rest % 3 - 1);
      const vertex_code corners[4] = {{16}, {17}, {18}, {19}};
      vertex_code t1[3] = {};
      vertex_code t2[3] = {};
      pattern& out = p[key];
      out.triangles = mt_find_triangles_of(corners, f, t1, t2, [](int i, int j) { return vertex_code{4 * i + j}; });
      for (int v = 0; v < 3; ++v) {
        out.v[v] = static_cast<unsigned char>(t1[v].code);
        out.v[3 + v] = static_cast<unsigned char>(t2[v].code);
      }
    }
  }
};

const pattern_table patterns;

int sign_digit(float x) { return x < 0.0f ? 0 : (x > 0.0f ? 2 : 1); }

}  // namespace

void add_cell_areas(const mtcube& cube, int set, area_batch& batch, exact_float_bins* bins, mt_chunk_counts& counts) {
  if (mt_one_strict_sign(cube.fvals)) return;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cuvec3f points[15];
  bool have_points = false;
  const long before = counts.triangles;
  for (int k = 0; k < 24; ++k) {
    int inds[4];
    float f[4];
    int key = 0;
    for (int m = 3; m >= 0; --m) {
      inds[m] = mt_tetrahedron_point(k, m);
      f[m] = cube.fvals[inds[m]];
      key = 3 * key + sign_digit(f[m]);
    }
    const pattern& pat = patterns.p[key];
    if (pat.triangles == 0) continue;
    if (!have_points) {
      for (int i = 0; i < 15; ++i) points[i] = cube.get_point(i);
      have_points = true;
    }
    if (batch.count + pat.triangles > area_batch::capacity) flush_areas(batch, bins);
    for (int t = 0; t < pat.triangles; ++t) {
      const int slot = batch.count++;
      batch.set[slot] = set;
      for (int v = 0; v < 3; ++v) {
        const int code = pat.v[3 * t + v];
        const int at = v * area_batch::capacity + slot;
        const bool corner = code >= 16;
        const int i = corner ? code - 16 : code >> 2;
        const int j = corner ? i : code & 3;
        const cuvec3f& p = points[inds[i]];
        const cuvec3f& q = points[inds[j]];
        batch.px[at] = p.x;
        batch.py[at] = p.y;
        batch.pz[at] = p.z;
        batch.qx[at] = q.x;
        batch.qy[at] = q.y;
        batch.qz[at] = q.z;
        batch.fp[at] = corner ? nan : f[i];
        batch.fq[at] = corner ? nan : f[j];
      }
    }
    counts.triangles += pat.triangles;
  }
  if (counts.triangles != before) ++counts.cut_cells;
}

namespace {

#if defined(__SSE2__)

// mt_cut_point on four lanes, vertices begin ... end - 1, in place of p: p where fp is NaN, q where fq is
// (q first, as mt_cut_point tests it), the mix otherwise.
void cut_points(area_batch& b, int begin, int end) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (int at = begin; at < end; at += 4) {
    const __m128 fp = _mm_load_ps(b.fp + at);
    const __m128 fq = _mm_load_ps(b.fq + at);
    const __m128 q = _mm_div_ps(fp, _mm_sub_ps(fq, fp));
    const __m128 wp = _mm_add_ps(q, one);
    const __m128 wq = _mm_xor_ps(q, sign);
    const __m128 take_q = _mm_cmpunord_ps(fq, fq);
    const __m128 take_p = _mm_andnot_ps(take_q, _mm_cmpunord_ps(fp, fp));
    const __m128 mixed = _mm_or_ps(take_q, take_p);
    float* coordinate_p[3] = {b.px + at, b.py + at, b.pz + at};
    const float* coordinate_q[3] = {b.qx + at, b.qy + at, b.qz + at};
    for (int c = 0; c < 3; ++c) {
      const __m128 a = _mm_load_ps(coordinate_p[c]);
      const __m128 e = _mm_load_ps(coordinate_q[c]);
      const __m128 mix = _mm_add_ps(_mm_mul_ps(a, wp), _mm_mul_ps(e, wq));
      const __m128 r = _mm_or_ps(_mm_andnot_ps(mixed, mix), _mm_or_ps(_mm_and_ps(take_q, e), _mm_and_ps(take_p, a)));
      _mm_store_ps(coordinate_p[c], r);
    }
  }
}

// triangle::area on four lanes, the triangles' vertices in px, py, pz.
void areas(const area_batch& b, int triangles, float* out) {
  constexpr int n = area_batch::capacity;
  const __m128 half = _mm_set1_ps(0.5f);
  for (int t = 0; t < triangles; t += 4) {
    const __m128 x0 = _mm_load_ps(b.px + t), y0 = _mm_load_ps(b.py + t), z0 = _mm_load_ps(b.pz + t);
    const __m128 e1x = _mm_sub_ps(_mm_load_ps(b.px + n + t), x0);
    const __m128 e1y = _mm_sub_ps(_mm_load_ps(b.py + n + t), y0);
    const __m128 e1z = _mm_sub_ps(_mm_load_ps(b.pz + n + t), z0);
    const __m128 e2x = _mm_sub_ps(_mm_load_ps(b.px + 2 * n + t), x0);
    const __m128 e2y = _mm_sub_ps(_mm_load_ps(b.py + 2 * n + t), y0);
    const __m128 e2z = _mm_sub_ps(_mm_load_ps(b.pz + 2 * n + t), z0);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(e1y, e2z), _mm_mul_ps(e1z, e2y));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(e1z, e2x), _mm_mul_ps(e1x, e2z));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(e1x, e2y), _mm_mul_ps(e1y, e2x));
    const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
    _mm_store_ps(out + t, _mm_mul_ps(_mm_sqrt_ps(dot), half));
  }
}

#else

// The scalar operations themselves, one vertex and one triangle at a time.
void cut_points(area_batch& b, int begin, int end) {
  for (int at = begin; at < end; ++at) {
    const cuvec3f r =
        mt_cut_point(cuvec3f(b.px[at], b.py[at], b.pz[at]), cuvec3f(b.qx[at], b.qy[at], b.qz[at]), b.fp[at], b.fq[at]);
    b.px[at] = r.x;
    b.py[at] = r.y;
    b.pz[at] = r.z;
  }
}

void areas(const area_batch& b, int triangles, float* out) {
  constexpr int n = area_batch::capacity;
  for (int t = 0; t < triangles; ++t) {
    triangle tri;
    for (int v = 0; v < 3; ++v) tri.p[v] = cuvec3f(b.px[v * n + t], b.py[v * n + t], b.pz[v * n + t]);
    out[t] = tri.area();
  }
}

#endif

}  // namespace

void flush_areas(area_batch& batch, exact_float_bins* bins) {
  constexpr int n = area_batch::capacity;
  const int count = batch.count;
  if (count == 0) return;
  // Whole vectors: the lanes past `count` compute from stale entries and are not read.
  const int lanes = (count + 3) & ~3;
  for (int v = 0; v < 3; ++v) cut_points(batch, v * n, v * n + lanes);
  alignas(64) float area[n];
  areas(batch, lanes, area);
  for (int t = 0; t < count; ++t) exact_bins_add(bins[batch.set[t]], area[t]);
  batch.count = 0;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
