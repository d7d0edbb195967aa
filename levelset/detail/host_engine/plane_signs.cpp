// The sign words of the sample planes (plane_signs.hpp).
#include "levelset/detail/host_engine/plane_signs.hpp"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "levelset/detail/host_engine/banded_units.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

// The words of `count` samples of one array, rows of `width` samples:
// values interleaved by set (value t of sample s at values[s * sets + t]),
// words group by group.
template <class R>
struct signed_array {
  const R* values;
  unsigned* words;
  long count;
  long width;
};

// The words of group g of the samples q0 <= q < q1, whose values start at
// values + q * sets; S: the sets of the group, a constant so that the loop
// over the samples is written without a loop over the sets inside.
template <int S, class R>
void sign_words(const R* __restrict values, int sets, int g, long q0, long q1, unsigned* __restrict words) {
  const R* v = values + g * sets_a_sign_word;
#if defined(__SSE2__)
  if constexpr (std::is_same<R, float>::value && S % 4 == 0) {
    // Four sets a comparison, the same < 0 and > 0 of each value; movemask
    // gives their bits in the sets' order.
    const __m128 zero = _mm_setzero_ps();
    for (long q = q0; q < q1; ++q) {
      unsigned w = 0;
      for (int t = 0; t < S; t += 4) {
        const __m128 f = _mm_loadu_ps(v + q * sets + t);
        w |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(f, zero))) << t;
        w |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(f, zero))) << (sets_a_sign_word + t);
      }
      words[q] = w;
    }
    return;
  }
#endif
  for (long q = q0; q < q1; ++q) {
    unsigned w = 0;
    for (int t = 0; t < S; ++t) {
      const R f = v[q * sets + t];
      w |= (f < R(0) ? 1u : 0u) << t;
      w |= (f > R(0) ? 1u : 0u) << (sets_a_sign_word + t);
    }
    words[q] = w;
  }
}

template <class R>
using sign_words_fn = void (*)(const R*, int, int, long, long, unsigned*);

template <class R, int... S>
constexpr sign_words_fn<R> sign_words_of(int sets, std::integer_sequence<int, S...>) {
  constexpr sign_words_fn<R> table[] = {sign_words<S + 1, R>...};
  return table[sets - 1];
}

// The function for a group of `sets` sets, 1 ... sets_a_sign_word.
template <class R>
sign_words_fn<R> sign_words_for(int sets) {
  return sign_words_of<R>(sets, std::make_integer_sequence<int, sets_a_sign_word>());
}

// The arrays of one take, shared out among the workers row by row (unit j:
// row j of every array; banded_units.hpp).
template <class R>
struct signs_job {
  signed_array<R> array[7];
  int narrays = 0;
  int sets = 1;
  int groups = 1;
  long rows = 0;
  banded_units units;

  void add(const R* values, unsigned* words, long width, long height) {
    array[narrays++] = {values, words, width * height, width};
    rows = std::max(rows, height);
  }

  void operator()(int) {
    for (long j = units.take(); j >= 0; j = units.take()) {
      for (int a = 0; a < narrays; ++a) {
        const signed_array<R>& s = array[a];
        const long begin = j * s.width;
        if (begin >= s.count) continue;
        for (int g = 0; g < groups; ++g) {
          sign_words_of_group(s.values, sets, g, begin, begin + s.width, s.words + g * s.count);
        }
      }
    }
  }
};

}  // namespace

void sign_words_of_group(const float* values, int sets, int g, long q0, long q1, unsigned* words) {
  sign_words_for<float>(std::min(sets_a_sign_word, sets - g * sets_a_sign_word))(values, sets, g, q0, q1, words);
}

void sign_words_of_group(const double* values, int sets, int g, long q0, long q1, unsigned* words) {
  sign_words_for<double>(std::min(sets_a_sign_word, sets - g * sets_a_sign_word))(values, sets, g, q0, q1, words);
}

plane_signs::~plane_signs() { delete[] storage; }

template <class R>
bool plane_signs::allocate(const sample_planes_of<R>& planes) {
  nx = planes.nx;
  ny = planes.ny;
  sets = planes.sets;
  groups = (sets + sets_a_sign_word - 1) / sets_a_sign_word;
  const long plane_corners = (nx + 1) * (ny + 1);
  const long plane_cells = nx * ny;
  const long words = planes.samples(true) * groups;  // a word per sample of every array, per group
  storage = new (std::nothrow) unsigned[static_cast<size_t>(words)];
  if (storage == nullptr) return false;
  unsigned* at = storage;
  auto room = [&at, this](long n) {
    unsigned* p = at;
    at += n * groups;
    return p;
  };
  corner[0] = room(plane_corners);
  corner[1] = room(plane_corners);
  zface[0] = room(plane_cells);
  zface[1] = room(plane_cells);
  centre = room(plane_cells);
  yface = room(nx * (ny + 1));
  xface = room((nx + 1) * ny);
  return true;
}

template <class R>
void plane_signs::take(const sample_planes_of<R>& planes, bool first, int members) {
  signs_job<R> job;
  job.sets = sets;
  job.groups = groups;
  if (first) {
    job.add(planes.corner[0], corner[0], nx + 1, ny + 1);
    job.add(planes.zface[0], zface[0], nx, ny);
  }
  job.add(planes.corner[1], corner[1], nx + 1, ny + 1);
  job.add(planes.zface[1], zface[1], nx, ny);
  job.add(planes.centre, centre, nx, ny);
  job.add(planes.yface, yface, nx, ny + 1);
  job.add(planes.xface, xface, nx + 1, ny);
  job.units.share(job.rows, members);
  on_every_worker(members, job);
}

void plane_signs::next_plane() {
  std::swap(corner[0], corner[1]);
  std::swap(zface[0], zface[1]);
}

void plane_signs::cut_sets(long j, int group, unsigned* __restrict cut) const {
  const long cw = nx + 1;
  const long plane_corners = cw * (ny + 1);
  const long plane_cells = nx * ny;
  const unsigned* __restrict a0 = corner[0] + group * plane_corners + cw * j;  // corners (i, j) and (i + 1, j)
  const unsigned* __restrict b0 = a0 + cw;                                     // (i, j + 1) and (i + 1, j + 1)
  const unsigned* __restrict a1 = corner[1] + group * plane_corners + cw * j;
  const unsigned* __restrict b1 = a1 + cw;
  const unsigned* __restrict c = centre + group * plane_cells + nx * j;
  const unsigned* __restrict y0 = yface + group * nx * (ny + 1) + nx * j;
  const unsigned* __restrict y1 = y0 + nx;
  const unsigned* __restrict x = xface + group * cw * ny + cw * j;
  const unsigned* __restrict z0 = zface[0] + group * plane_cells + nx * j;
  const unsigned* __restrict z1 = zface[1] + group * plane_cells + nx * j;
  const int n = std::min(sets_a_sign_word, sets - group * sets_a_sign_word);
  const unsigned in_group = (1u << n) - 1u;
  for (long i = 0; i < nx; ++i) {
    const unsigned w = a0[i] & a0[i + 1] & b0[i] & b0[i + 1] & a1[i] & a1[i + 1] & b1[i] & b1[i + 1] & c[i] & y0[i] &
                       y1[i] & x[i] & x[i + 1] & z0[i] & z1[i];
    cut[i] = ~(w | (w >> sets_a_sign_word)) & in_group;
  }
}

template bool plane_signs::allocate(const sample_planes_of<float>&);
template bool plane_signs::allocate(const sample_planes_of<double>&);
template void plane_signs::take(const sample_planes_of<float>&, bool, int);
template void plane_signs::take(const sample_planes_of<double>&, bool, int);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
