// The triangle areas of float cells, many at a time (area_batch.hpp).
#include "levelset/detail/host_engine/area_batch.hpp"

#include <cstring>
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

int sign_digit(float x) { return x < 0.0f ? 0 : (x > 0.0f ? 2 : 1); }

// The triangles of tetrahedron k at sign pattern `key`: their number, and
// for each a triangle word (area_batch::triangle) without its cell. A cell's
// records are its 15 points with their values (0 ... 14) and the same
// points with NaN (15 ... 29): a cut c(i, j) has the records of its points
// as endpoints, a vertex m of the tetrahedron its point's NaN record twice.
struct tetrahedron_pattern {
  unsigned long long words[2];
  int triangles;  // 0, 1 or 2
};

// Every tetrahedron's triangles at every sign pattern, by the one
// extraction: pattern s0 + 3 s1 + 9 s2 + 27 s3 with s in {0: below, 1:
// neither, 2: above}.
struct pattern_table {
  tetrahedron_pattern p[24][81];
  unsigned char count_at[81];  // triangles at a pattern, whichever the tetrahedron

  pattern_table() {
    for (int key = 0; key < 81; ++key) {
      float f[4];
      for (int m = 0, rest = key; m < 4; ++m, rest /= 3) f[m] = static_cast<float>(rest % 3 - 1);
      const vertex_code corners[4] = {{16}, {17}, {18}, {19}};
      vertex_code t[2][3] = {};
      const int triangles =
          mt_find_triangles_of(corners, f, t[0], t[1], [](int i, int j) { return vertex_code{4 * i + j}; });
      count_at[key] = static_cast<unsigned char>(triangles);
      for (int k = 0; k < 24; ++k) {
        tetrahedron_pattern& out = p[k][key];
        out.triangles = triangles;
        for (int n = 0; n < 2; ++n) {
          unsigned long long word = 0;
          for (int v = 0; v < 3; ++v) {
            const int code = t[n][v].code;
            const bool corner = code >= 16;
            const int i = mt_tetrahedron_point(k, corner ? code - 16 : code >> 2);
            const int j = mt_tetrahedron_point(k, corner ? code - 16 : code & 3);
            const unsigned long long first = corner ? 15 + i : i;
            const unsigned long long second = corner ? 15 + j : j;
            word |= (first | second << 8) << (16 * v);
          }
          out.words[n] = word;
        }
      }
    }
  }
};

// Made at its first use, whatever the order in which the program's files start.
const pattern_table& patterns() {
  static const pattern_table table;
  return table;
}

// The values' sign digits, two bits each; 0 where the cell has no triangle
// (all below) and 0x2aaaaaaa (all above), as mt_one_strict_sign says. Read
// one value at a time: the cell's values were just stored one by one, and a
// wider load would wait for all of those stores to complete.
unsigned long long sign_digits(const mtcube& cube) {
  unsigned long long digits = 0;
  for (int i = 0; i < 15; ++i) digits |= static_cast<unsigned long long>(sign_digit(cube.fvals[i])) << (2 * i);
  return digits;
}

bool one_strict_sign(unsigned long long digits) { return digits == 0u || digits == 0x2aaaaaaaULL; }

// Tetrahedron k's sign pattern in the cell's digits.
inline int pattern_key(unsigned long long digits, int k) {
  const auto digit = [digits](int i) { return static_cast<int>((digits >> (2 * i)) & 3u); };
  return digit(mt_tetrahedron_point(k, 0)) + 3 * digit(mt_tetrahedron_point(k, 1)) +
         9 * digit(mt_tetrahedron_point(k, 2)) + 27 * digit(mt_tetrahedron_point(k, 3));
}

// Room for a cell's records and for two triangles of each tetrahedron.
bool full(const area_batch& batch) {
  return batch.ncells == area_batch::cells || batch.count + 48 > area_batch::capacity;
}

// Queues the cell's records and triangles, for `to`, into a queue with room;
// returns the number of its triangles (none: nothing stays queued).
int queue_cell(const mtcube& cube, unsigned long long digits, long to, area_batch& batch) {
  const int cell = batch.ncells;
  float(*records)[4] = batch.record[cell];
  for (int i = 0; i < 15; ++i) {
    const cuvec3f p = cube.get_point(i);
    const float record[4] = {p.x, p.y, p.z, cube.fvals[i]};
    const float nan_record[4] = {p.x, p.y, p.z, std::numeric_limits<float>::quiet_NaN()};
    std::memcpy(records[i], record, sizeof record);
    std::memcpy(records[15 + i], nan_record, sizeof nan_record);
  }
  const pattern_table& table = patterns();
  const unsigned long long in_cell = static_cast<unsigned long long>(cell) << 48;
  int count = batch.count;
#pragma GCC unroll 24
  for (int k = 0; k < 24; ++k) {
    const tetrahedron_pattern& pat = table.p[k][pattern_key(digits, k)];
    batch.triangle[count] = pat.words[0] | in_cell;
    batch.triangle[count + 1] = pat.words[1] | in_cell;
    count += pat.triangles;
  }
  const int triangles = count - batch.count;
  if (triangles == 0) return 0;  // the records' place is free again
  batch.cell_to[cell] = to;
  batch.count = count;
  batch.ncells = cell + 1;
  return triangles;
}

}  // namespace

void add_cell_areas(const mtcube& cube, int set, area_batch& batch, exact_float_bins* bins, mt_chunk_counts& counts) {
  const unsigned long long digits = sign_digits(cube);
  if (one_strict_sign(digits)) return;
  if (full(batch)) flush_areas(batch, bins);
  const int triangles = queue_cell(cube, digits, set, batch);
  if (triangles == 0) return;
  counts.triangles += triangles;
  ++counts.cut_cells;
}

int cell_triangles(const mtcube& cube) {
  const unsigned long long digits = sign_digits(cube);
  if (one_strict_sign(digits)) return 0;
  const pattern_table& table = patterns();
  int n = 0;
#pragma GCC unroll 24
  for (int k = 0; k < 24; ++k) n += table.count_at[pattern_key(digits, k)];
  return n;
}

void add_cell_area(const mtcube& cube, long slot, area_batch& batch, float* slots) {
  const unsigned long long digits = sign_digits(cube);
  if (one_strict_sign(digits)) return;
  if (full(batch)) flush_cell_areas(batch, slots);
  queue_cell(cube, digits, slot, batch);
}

namespace {

// The records of vertex v's endpoints of triangle t.
inline const float* first_record(const area_batch& b, int t, int v) {
  const unsigned long long w = b.triangle[t];
  return b.record[w >> 48][(w >> (16 * v)) & 0xffu];
}
inline const float* second_record(const area_batch& b, int t, int v) {
  const unsigned long long w = b.triangle[t];
  return b.record[w >> 48][(w >> (16 * v + 8)) & 0xffu];
}

#if defined(__SSE2__)

struct lanes4 {
  __m128 x, y, z;
};

// mt_cut_point of vertex v of triangles t ... t + 3: the first endpoint
// where its value is NaN, the second where the second's is (tested first, as
// mt_cut_point does), the mix otherwise.
inline __attribute__((always_inline)) lanes4 cut_points(const area_batch& b, int v, int t) {
  __m128 px = _mm_load_ps(first_record(b, t, v)), py = _mm_load_ps(first_record(b, t + 1, v));
  __m128 pz = _mm_load_ps(first_record(b, t + 2, v)), fp = _mm_load_ps(first_record(b, t + 3, v));
  _MM_TRANSPOSE4_PS(px, py, pz, fp);
  __m128 qx = _mm_load_ps(second_record(b, t, v)), qy = _mm_load_ps(second_record(b, t + 1, v));
  __m128 qz = _mm_load_ps(second_record(b, t + 2, v)), fq = _mm_load_ps(second_record(b, t + 3, v));
  _MM_TRANSPOSE4_PS(qx, qy, qz, fq);
  const __m128 q = _mm_div_ps(fp, _mm_sub_ps(fq, fp));
  const __m128 wp = _mm_add_ps(q, _mm_set1_ps(1.0f));
  const __m128 wq = _mm_xor_ps(q, _mm_set1_ps(-0.0f));
  const __m128 take_q = _mm_cmpunord_ps(fq, fq);
  const __m128 take_p = _mm_andnot_ps(take_q, _mm_cmpunord_ps(fp, fp));
  const __m128 mixed = _mm_or_ps(take_q, take_p);
  const auto pick = [&](__m128 a, __m128 e) {
    const __m128 mix = _mm_add_ps(_mm_mul_ps(a, wp), _mm_mul_ps(e, wq));
    return _mm_or_ps(_mm_andnot_ps(mixed, mix), _mm_or_ps(_mm_and_ps(take_q, e), _mm_and_ps(take_p, a)));
  };
  return {pick(px, qx), pick(py, qy), pick(pz, qz)};
}

// triangle::area of triangles t ... t + 3 into out[t ... t + 3].
void areas(const area_batch& b, int t, float* out) {
  const lanes4 p0 = cut_points(b, 0, t);
  const lanes4 p1 = cut_points(b, 1, t);
  const lanes4 p2 = cut_points(b, 2, t);
  const __m128 e1x = _mm_sub_ps(p1.x, p0.x), e1y = _mm_sub_ps(p1.y, p0.y), e1z = _mm_sub_ps(p1.z, p0.z);
  const __m128 e2x = _mm_sub_ps(p2.x, p0.x), e2y = _mm_sub_ps(p2.y, p0.y), e2z = _mm_sub_ps(p2.z, p0.z);
  const __m128 cx = _mm_sub_ps(_mm_mul_ps(e1y, e2z), _mm_mul_ps(e1z, e2y));
  const __m128 cy = _mm_sub_ps(_mm_mul_ps(e1z, e2x), _mm_mul_ps(e1x, e2z));
  const __m128 cz = _mm_sub_ps(_mm_mul_ps(e1x, e2y), _mm_mul_ps(e1y, e2x));
  const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
  _mm_store_ps(out + t, _mm_mul_ps(_mm_sqrt_ps(dot), _mm_set1_ps(0.5f)));
}

constexpr int width = 4;

#else

// The scalar operations themselves, one triangle at a time.
void areas(const area_batch& b, int t, float* out) {
  triangle tri;
  for (int v = 0; v < 3; ++v) {
    const float* p = first_record(b, t, v);
    const float* q = second_record(b, t, v);
    tri.p[v] = mt_cut_point(cuvec3f(p[0], p[1], p[2]), cuvec3f(q[0], q[1], q[2]), p[3], q[3]);
  }
  out[t] = tri.area();
}

constexpr int width = 1;

#endif

// The queued triangles' areas into area[0 ... count), whole vectors: the
// lanes past the count compute from stale triangle words, which name records
// of the queue too, and are not read.
void compute_areas(const area_batch& batch, float* area) {
  for (int t = 0; t < batch.count; t += width) areas(batch, t, area);
}

// The end of the run of triangles of t's cell.
int cell_end(const area_batch& batch, int t) {
  const unsigned long long cell = batch.triangle[t] >> 48;
  int end = t + 1;
  while (end < batch.count && batch.triangle[end] >> 48 == cell) ++end;
  return end;
}

}  // namespace

void flush_areas(area_batch& batch, exact_float_bins* bins) {
  alignas(64) float area[area_batch::capacity];
  compute_areas(batch, area);
  // A cell's triangles are queued together: count each cell's additions
  // once, not as a chain of counts in memory.
  for (int t = 0; t < batch.count;) {
    const int end = cell_end(batch, t);
    exact_float_bins& b = bins[batch.cell_to[batch.triangle[t] >> 48]];
    exact_bins_make_room(b, end - t);
    for (; t < end; ++t) exact_bins_put(b, area[t]);
  }
  batch.count = 0;
  batch.ncells = 0;
}

void flush_cell_areas(area_batch& batch, float* slots) {
  alignas(64) float area[area_batch::capacity];
  compute_areas(batch, area);
  for (int t = 0; t < batch.count;) {
    const int end = cell_end(batch, t);
    float& slot = slots[batch.cell_to[batch.triangle[t] >> 48]];
    float a = 0.0f;  // count_triarea's sum, in its order
    for (; t < end; ++t) a = area[t] + a;
    slot = slot + a;
  }
  batch.count = 0;
  batch.ncells = 0;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
