// The host engine's double field on AVX-512F: the power map and the orbit
// loop of the double vocabulary (levelset/scalar_ops_double.hpp) on eight
// double lanes of an __m512d, one point a lane.
//
// Every lane computes exactly the scalar double orbit's operations: the
// power map is the same template, instantiated over the vocabulary below;
// +, -, *, / and sqrt are single IEEE operations (nothing fused: the file is
// built without contraction, and x^8 is pow8_by_squaring's unfused
// compensated squaring); acos, atan2 and sincos are SLEEF's deterministic
// AVX-512F vector functions ("finz"), which give, lane by lane, the bits of
// the purecfma functions the scalar path calls on this instruction set
// (isa_dispatch.cpp), with every NaN result the default NaN as there.
//
// The orbit loop is the scalar one's (mt_orbit_values_of) per lane: the
// bailout test before each step, the cycle watch on Brent's schedule and
// the skip over whole periods, one step count per lane. A lane whose point
// has escaped or reached the count writes its value and takes the next
// point of the list, so no lane waits for a longer orbit.
//
// Compiled for AVX-512F by the pragma below; double_points.cpp calls it
// only when the active instruction set is avx512. Everything here has
// internal linkage except the evaluator.
#if defined(__x86_64__)
#pragma GCC target("avx512f,avx2,fma")
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(),
// which its (maybe-)uninitialized warnings report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include <cstdint>

#include "levelset/detail/host_engine/double_lanes.hpp"

// sleef.h declares SLEEF's AVX-512F functions only when the whole file is
// compiled for AVX-512F; the three we call, with SLEEF's own names and types.
extern "C" {

#ifndef Sleef___m512d_2_DEFINED
typedef struct {
  __m512d x, y;
} Sleef___m512d_2;
#define Sleef___m512d_2_DEFINED
#endif

__m512d Sleef_finz_acosd8_u10avx512f(__m512d);
__m512d Sleef_finz_atan2d8_u10avx512f(__m512d, __m512d);
Sleef___m512d_2 Sleef_finz_sincosd8_u10avx512f(__m512d);

}  // extern "C"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

struct double_ops_avx512 {
  using value = __m512d;
  using mask = __mmask8;

  static value splat(double a) { return _mm512_set1_pd(a); }
  static value splat_bits(uint64_t bits) {
    return _mm512_castsi512_pd(_mm512_set1_epi64(static_cast<long long>(bits)));
  }
  static value add(value a, value b) { return _mm512_add_pd(a, b); }
  static value sub(value a, value b) { return _mm512_sub_pd(a, b); }
  static value mul(value a, value b) { return _mm512_mul_pd(a, b); }
  static value div(value a, value b) { return _mm512_div_pd(a, b); }
  static value sqrt(value a) { return _mm512_sqrt_pd(a); }
  static mask gt(value a, value b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static mask ge(value a, value b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static mask eq(value a, value b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static value select(mask m, value a, value b) { return _mm512_mask_blend_pd(m, a, b); }
  static mask same(value a, value b) { return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a), _mm512_castpd_si512(b)); }
  static mask both(mask m, mask n) { return static_cast<mask>(m & n); }
  static mask but_not(mask m, mask n) { return static_cast<mask>(m & ~n); }
  static value quiet_nan() { return splat(__builtin_nan("")); }

  static value default_nan(value r) {
    return select(_mm512_cmp_pd_mask(r, r, _CMP_UNORD_Q), r, splat_bits(0xFFF8000000000000u));
  }
  static value acos(value a) { return default_nan(Sleef_finz_acosd8_u10avx512f(a)); }
  static value atan2(value y, value x) { return default_nan(Sleef_finz_atan2d8_u10avx512f(y, x)); }
  static void sincos(value a, value* s, value* c) {
    const Sleef___m512d_2 r = Sleef_finz_sincosd8_u10avx512f(a);
    *s = default_nan(r.x);
    *c = default_nan(r.y);
  }
  // devmath::pow8_by_squaring, operation for operation.
  static void two_square(value a, value* p, value* e) {
    const value c = mul(splat(134217729.0), a);
    const value hi = sub(c, sub(c, a));
    const value lo = sub(a, hi);
    *p = mul(a, a);
    *e = add(add(sub(mul(hi, hi), *p), mul(add(hi, hi), lo)), mul(lo, lo));
  }
  static value pow8(value x) {
    value s, es, p, ep, q, eq;
    two_square(x, &s, &es);
    two_square(s, &p, &ep);
    const value lp = add(mul(add(s, s), es), ep);
    two_square(p, &q, &eq);
    const value lq = add(mul(add(p, p), lp), eq);
    const value magnitude =
        _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(q), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)));
    return select(_mm512_cmp_pd_mask(magnitude, splat(1.7976931348623157e308), _CMP_LE_OQ), q, add(q, lq));
  }
};

}  // namespace
}  // namespace host_engine

template <>
struct mt_map_constants<host_engine::double_ops_avx512> {
  static constexpr double smallest_normal = 0x1p-1022;
};

namespace host_engine {
namespace {

using V = __m512d;
using ops = double_ops_avx512;

// The lanes' state between refills, and where each lane's value goes.
struct alignas(64) lane_state {
  double px[8], py[8], pz[8];  // sample points
  double x[8], y[8], z[8], r[8];
  double sx[8], sy[8], sz[8];  // iterates of the last save points
  int steps[8];
  long dest[8];
};

template <mt_power_map Map>
void evaluate(const mt_double_functionpars& fp, const double* px_in, const double* py_in, const double* pz_in,
              double* out, long count) {
  const int target = fp.niter;
  const V bailout = ops::splat(fp.bailout);
  lane_state st;
  V px = ops::splat(0.0), py = px, pz = px, x = px, y = px, z = px, r = px, sx = px, sy = px, sz = px;
  unsigned int busy = 0, watching = 0;
  long next = 0;
  // Writes the values of the lanes of `done` and frees them.
  const auto finish = [&](unsigned int done) {
    if (done == 0) return;
    _mm512_store_pd(st.r, r);
    for (unsigned int rest = done; rest != 0; rest &= rest - 1) {
      const int l = __builtin_ctz(rest);
      const double value = st.r[l] - fp.level;
      out[st.dest[l]] = value == value ? value : mt_double_field_nan();
    }
    busy &= ~done;
    watching &= ~done;
  };
  for (;;) {
    // Free lanes take the next points; a point that needs no step finishes at once.
    while (busy != 0xFFu && next < count) {
      _mm512_store_pd(st.px, px), _mm512_store_pd(st.py, py), _mm512_store_pd(st.pz, pz);
      _mm512_store_pd(st.x, x), _mm512_store_pd(st.y, y), _mm512_store_pd(st.z, z);
      _mm512_store_pd(st.sx, sx), _mm512_store_pd(st.sy, sy), _mm512_store_pd(st.sz, sz);
      unsigned int fresh = 0;
      for (unsigned int free = ~busy & 0xFFu; free != 0 && next < count; free &= free - 1) {
        const int l = __builtin_ctz(free);
        st.px[l] = st.x[l] = st.sx[l] = px_in[next];
        st.py[l] = st.y[l] = st.sy[l] = py_in[next];
        st.pz[l] = st.z[l] = st.sz[l] = pz_in[next];
        st.steps[l] = 0;
        st.dest[l] = next++;
        fresh |= 1u << l;
      }
      px = _mm512_load_pd(st.px), py = _mm512_load_pd(st.py), pz = _mm512_load_pd(st.pz);
      x = _mm512_load_pd(st.x), y = _mm512_load_pd(st.y), z = _mm512_load_pd(st.z);
      sx = _mm512_load_pd(st.sx), sy = _mm512_load_pd(st.sy), sz = _mm512_load_pd(st.sz);
      r = ops::select(static_cast<__mmask8>(fresh), r, mt_power8_norm<ops>(x, y, z));
      busy |= fresh;
      watching |= fresh;
      finish(target > 0 ? fresh & static_cast<unsigned int>(ops::gt(r, bailout)) : fresh);
    }
    if (busy == 0) break;
    // One step of every busy lane: the scalar loop's step and cycle watch.
    const V ox = x, oy = y, oz = z;  // the iterates the step is made from
    V nx = x, ny = y, nz = z, nr = r;
    mt_power8_step<Map, ops>(&nx, &ny, &nz, &nr, px, py, pz);
    const __mmask8 moved = static_cast<__mmask8>(busy);
    x = ops::select(moved, x, nx);
    y = ops::select(moved, y, ny);
    z = ops::select(moved, z, nz);
    r = ops::select(moved, r, nr);
    const unsigned int watched = busy & watching;
    const unsigned int fixed = watched & mt_same_iterate<ops>(x, y, z, ox, oy, oz);
    const unsigned int back = watched & ~fixed & mt_same_iterate<ops>(x, y, z, sx, sy, sz);
    unsigned int save = 0, done = 0;
    for (unsigned int rest = busy; rest != 0; rest &= rest - 1) {
      const int l = __builtin_ctz(rest);
      const unsigned int bit = 1u << l;
      const int made = st.steps[l] + 1;
      st.steps[l] = made;
      if ((watched & bit) != 0) {
        int period = 0;
        if ((fixed & bit) != 0) {
          period = 1;
        } else if ((back & bit) != 0) {
          period = mt_cycle_period(made);
        } else if (mt_cycle_save_point(made)) {
          save |= bit;
        }
        if (period > 0) {
          st.steps[l] = made + mt_cycle_skip(made, period, target);
          watching &= ~bit;
        }
      }
      if (st.steps[l] >= target) done |= bit;
    }
    const __mmask8 saved = static_cast<__mmask8>(save);
    sx = ops::select(saved, sx, x);
    sy = ops::select(saved, sy, y);
    sz = ops::select(saved, sz, z);
    finish(done | (busy & static_cast<unsigned int>(ops::gt(r, bailout))));
  }
}

}  // namespace

void evaluate_double_lanes_avx512(const mt_double_functionpars& fp, mt_power_map map, const double* x, const double* y,
                                  const double* z, double* out, long count) {
  if (map == mt_power_map::fast) {
    evaluate<mt_power_map::fast>(fp, x, y, z, out, count);
  } else {
    evaluate<mt_power_map::standard>(fp, x, y, z, out, count);
  }
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
#endif
