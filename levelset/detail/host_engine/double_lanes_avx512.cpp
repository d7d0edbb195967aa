// The host engine's double field on AVX-512F: the power map and the orbit
// loop of the double vocabulary (levelset/scalar_ops_double.hpp) on sixteen
// double lanes, two __m512d, one point a lane.
//
// Every lane computes exactly the scalar double orbit's operations: the
// power map is the same template, instantiated over the vocabulary below;
// +, -, *, / and sqrt are single IEEE operations (nothing fused: the file is
// built without contraction, and x^8 is pow8_by_squaring's compensated
// squaring, whose exact error terms a fused multiply-subtract may take,
// see pow8 below); acos, atan2 and sincos are SLEEF's deterministic
// AVX-512F vector functions ("finz"), which give, lane by lane, the bits of
// the purecfma functions the scalar path calls on this instruction set
// (isa_dispatch.cpp). Their NaN results keep SLEEF's sign and payload where
// the scalar path makes them the default NaN: which values are NaN does not
// depend on a payload, a NaN iterate is NaN at every later step (every
// operation of either map passes a NaN on to all three coordinates), and the
// field writes every NaN value as the one quiet NaN, so no payload reaches a
// value. (One may decide whether a NaN orbit is found periodic, which
// changes its steps, not its value.)
//
// The orbit loop is the scalar one's (mt_orbit_values_of) per lane: the
// bailout test before each step, the cycle watch on Brent's schedule and
// the skip over whole periods, one step count per lane. The bookkeeping is
// vector work, as in the float lanes (lanes_template.hpp): the step counts
// are one vector of ints, the save points and the finished lanes are masks,
// and only a lane found periodic (once an orbit) is handled on its own. A
// lane whose point has escaped or reached the count writes its value and
// takes the next point of the list by an expanding load, on the steps where
// some lane finished only, so no lane waits for a longer orbit.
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

  static value acos(value a) { return Sleef_finz_acosd8_u10avx512f(a); }
  static value atan2(value y, value x) { return Sleef_finz_atan2d8_u10avx512f(y, x); }
  static void sincos(value a, value* s, value* c) {
    const Sleef___m512d_2 r = Sleef_finz_sincosd8_u10avx512f(a);
    *s = r.x;
    *c = r.y;
  }
  // x^8 with the bits of devmath::pow8_by_squaring. Its three squarings
  // take each product's rounding error exactly, by Dekker's splitting. Where
  // every |x| of the vector lies in [2^-100, 2^100] (every x the orbit loop
  // gives it while the bailout radius is below 2^100, the origin excepted),
  // the error is taken by one fused multiply-subtract instead: a*a - p is
  // then a double (no squaring of x, x^2 or x^4 underflows, overflows or
  // loses bits below 2^-1074), which a fused operation returns exactly, as
  // Dekker's splitting does, so the two give the same error terms and the
  // same x^8. This is an exact error-free transformation, not a contraction:
  // nothing is rounded differently. Elsewhere, the split as written.
  static void two_square_split(value a, value* p, value* e) {
    const value c = mul(splat(134217729.0), a);
    const value hi = sub(c, sub(c, a));
    const value lo = sub(a, hi);
    *p = mul(a, a);
    *e = add(add(sub(mul(hi, hi), *p), mul(add(hi, hi), lo)), mul(lo, lo));
  }
  static void two_square_fused(value a, value* p, value* e) {
    *p = mul(a, a);
    *e = _mm512_fmsub_pd(a, a, *p);
  }
  template <void (*two_square)(value, value*, value*)>
  static value pow8_by(value x) {
    value s, es, p, ep, q, eq;
    two_square(x, &s, &es);
    two_square(s, &p, &ep);
    const value lp = add(mul(add(s, s), es), ep);
    two_square(p, &q, &eq);
    const value lq = add(mul(add(p, p), lp), eq);
    return select(_mm512_cmp_pd_mask(magnitude(q), splat(1.7976931348623157e308), _CMP_LE_OQ), q, add(q, lq));
  }
  static value magnitude(value a) {
    return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFLL)));
  }
  static value pow8(value x) {
    const value m = magnitude(x);
    const mask exact = static_cast<mask>(_mm512_cmp_pd_mask(m, splat(0x1p-100), _CMP_GE_OQ) &
                                         _mm512_cmp_pd_mask(m, splat(0x1p100), _CMP_LE_OQ));
    return exact == 0xFFu ? pow8_by<two_square_fused>(x) : pow8_by<two_square_split>(x);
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

// Two vectors of the vocabulary as one value: sixteen points in flight, so
// that a step makes its two (independent) acos calls, then its two atan2
// calls, and so on, which lets the processor overlap them. A mask is the
// sixteen lanes' bits, bit l for lane l (lanes 8 to 15 in the second vector).
struct double_pair_ops {
  static constexpr int lanes = 16;
  struct value {
    __m512d v[2];
  };
  using mask = unsigned int;
  using ops = double_ops_avx512;

  static __mmask8 half(mask m, int g) { return static_cast<__mmask8>(m >> (8 * g)); }
  static value splat(double a) { return {{ops::splat(a), ops::splat(a)}}; }
  static value quiet_nan() { return {{ops::quiet_nan(), ops::quiet_nan()}}; }
#define RUVIDEZ_PAIR_UNARY(op) \
  static value op(const value& a) { return {{ops::op(a.v[0]), ops::op(a.v[1])}}; }
#define RUVIDEZ_PAIR_BINARY(op) \
  static value op(const value& a, const value& b) { return {{ops::op(a.v[0], b.v[0]), ops::op(a.v[1], b.v[1])}}; }
#define RUVIDEZ_PAIR_COMPARE(op)                                                                         \
  static mask op(const value& a, const value& b) {                                                       \
    return static_cast<mask>(ops::op(a.v[0], b.v[0])) | static_cast<mask>(ops::op(a.v[1], b.v[1])) << 8; \
  }
  RUVIDEZ_PAIR_UNARY(sqrt)
  RUVIDEZ_PAIR_UNARY(acos)
  RUVIDEZ_PAIR_UNARY(pow8)
  RUVIDEZ_PAIR_BINARY(add)
  RUVIDEZ_PAIR_BINARY(sub)
  RUVIDEZ_PAIR_BINARY(mul)
  RUVIDEZ_PAIR_BINARY(div)
  RUVIDEZ_PAIR_BINARY(atan2)
  RUVIDEZ_PAIR_COMPARE(gt)
  RUVIDEZ_PAIR_COMPARE(ge)
  RUVIDEZ_PAIR_COMPARE(eq)
  RUVIDEZ_PAIR_COMPARE(same)
#undef RUVIDEZ_PAIR_UNARY
#undef RUVIDEZ_PAIR_BINARY
#undef RUVIDEZ_PAIR_COMPARE
  static value select(mask m, const value& a, const value& b) {
    return {{ops::select(half(m, 0), a.v[0], b.v[0]), ops::select(half(m, 1), a.v[1], b.v[1])}};
  }
  static void sincos(const value& a, value* s, value* c) {
    ops::sincos(a.v[0], &s->v[0], &c->v[0]);
    ops::sincos(a.v[1], &s->v[1], &c->v[1]);
  }
  static mask both(mask m, mask n) { return m & n; }
  static mask but_not(mask m, mask n) { return m & ~n; }
  // Puts src[0], src[1], ... into the lanes of a whose bits are set, in order
  // (vexpandpd), and leaves the others.
  static void expand(value* a, mask m, const double* src) {
    a->v[0] = _mm512_mask_expandloadu_pd(a->v[0], half(m, 0), src);
    a->v[1] = _mm512_mask_expandloadu_pd(a->v[1], half(m, 1), src + __builtin_popcount(m & 0xFFu));
  }
  static void store(double* p, const value& a) {
    _mm512_store_pd(p, a.v[0]);
    _mm512_store_pd(p + 8, a.v[1]);
  }
};

}  // namespace
}  // namespace host_engine

template <>
struct mt_map_constants<host_engine::double_pair_ops> {
  static constexpr double smallest_normal = 0x1p-1022;
};

namespace host_engine {
namespace {

using B = double_pair_ops;
constexpr unsigned int all_lanes = 0xFFFFu;

// The sixteen lanes: the orbits in flight, their step counts (one int a
// lane, in one vector) and where each lane's value goes. A free lane holds
// the harmless fixed point z = (0, 1, 0) of the map at p = 0, so that
// stepping it computes nothing but ordinary finite values.
struct lanes16 {
  B::value px, py, pz;    // sample points
  B::value x, y, z, r;    // current iterates and their norms
  B::value sx, sy, sz;    // iterates of the last save points
  __m512i steps;          // steps counted (made or skipped)
  unsigned int busy;      // bit l: lane l holds a point
  unsigned int watching;  // bit l: lane l's orbit is not yet found periodic
  unsigned int broken;    // bit l: lane l's orbit may part from its mirror image's
  alignas(64) long dest[B::lanes];
};

// Writes the values |z| - level of the lanes of `done` (and their mirror
// verdicts, when verdicts is not null) and frees them.
void finish(lanes16* s, unsigned int done, double level, double* out, unsigned char* verdicts) {
  if (done == 0) return;
  alignas(64) double value[B::lanes];
  B::store(value, B::sub(s->r, B::splat(level)));
  for (unsigned int rest = done; rest != 0; rest &= rest - 1) {
    const int l = __builtin_ctz(rest);
    const bool number = value[l] == value[l];
    out[s->dest[l]] = number ? value[l] : mt_double_field_nan();
    if (verdicts != nullptr) verdicts[s->dest[l]] = number && (s->broken >> l & 1u) == 0 ? 1 : 0;
  }
  s->busy &= ~done;
  s->watching &= ~done;
}

// Fills the free lanes with the next points (a point beyond the bailout
// radius, or with no step to make, finishes at once and frees its lane
// again) until every lane is busy or no point is left; lanes that stay free
// get the harmless fixed point.
void refill(lanes16* s, const mt_double_functionpars& fp, const double* px_in, const double* py_in, const double* pz_in,
            double* out, unsigned char* verdicts, long count, long* next) {
  const B::value bailout = B::splat(fp.bailout);
  while (s->busy != all_lanes && *next < count) {
    unsigned int take = ~s->busy & all_lanes;
    for (long extra = __builtin_popcount(take) - (count - *next); extra > 0; --extra) {
      take &= ~(1u << (31 - __builtin_clz(take)));
    }
    B::expand(&s->px, take, px_in + *next);
    B::expand(&s->py, take, py_in + *next);
    B::expand(&s->pz, take, pz_in + *next);
    for (unsigned int rest = take; rest != 0; rest &= rest - 1) s->dest[__builtin_ctz(rest)] = (*next)++;
    s->x = B::select(take, s->x, s->px);
    s->y = B::select(take, s->y, s->py);
    s->z = B::select(take, s->z, s->pz);
    s->sx = B::select(take, s->sx, s->px);
    s->sy = B::select(take, s->sy, s->py);
    s->sz = B::select(take, s->sz, s->pz);
    s->r = B::select(take, s->r, mt_power8_norm<B>(s->px, s->py, s->pz));
    s->steps = _mm512_mask_mov_epi32(s->steps, static_cast<__mmask16>(take), _mm512_setzero_si512());
    s->busy |= take;
    s->watching |= take;
    s->broken &= ~take;
    finish(s, fp.niter > 0 ? take & B::gt(s->r, bailout) : take, fp.level, out, verdicts);
  }
  const unsigned int free_lanes = ~s->busy & all_lanes;
  if (free_lanes != 0) {
    const B::value zero = B::splat(0.0), one = B::splat(1.0);
    s->px = B::select(free_lanes, s->px, zero);
    s->py = B::select(free_lanes, s->py, zero);
    s->pz = B::select(free_lanes, s->pz, zero);
    s->x = B::select(free_lanes, s->x, zero);
    s->y = B::select(free_lanes, s->y, one);
    s->z = B::select(free_lanes, s->z, zero);
    s->r = B::select(free_lanes, s->r, one);
  }
}

// With Watch false (and verdicts null), the mirror watch is compiled out.
template <mt_power_map Map, bool Watch>
void evaluate(const mt_double_functionpars& fp, const double* px_in, const double* py_in, const double* pz_in,
              double* out, unsigned char* verdicts, long count) {
  const B::value bailout = B::splat(fp.bailout);
  const __m512i target = _mm512_set1_epi32(fp.niter);
  lanes16 s;
  s.px = s.py = s.pz = s.x = s.z = s.sx = s.sy = s.sz = B::splat(0.0);
  s.y = s.r = B::splat(1.0);
  s.steps = _mm512_setzero_si512();
  s.busy = s.watching = s.broken = 0;
  long next = 0;
  unsigned int done = 0;
  for (;;) {
    // Lanes are refilled only on a step where some lane finished.
    if (done != 0 || (s.busy == 0 && next < count)) {
      finish(&s, done, fp.level, out, verdicts);
      refill(&s, fp, px_in, py_in, pz_in, out, verdicts, count, &next);
    }
    if (s.busy == 0) break;
    // One step of every lane, then the scalar loop's cycle watch on the busy ones.
    const B::value ox = s.x, oy = s.y, oz = s.z;  // the iterates the step is made from
    if (Watch) s.broken |= s.busy & mt_mirror_breaks<B>(ox, oz);
    mt_power8_step<Map, B>(&s.x, &s.y, &s.z, &s.r, s.px, s.py, s.pz);
    s.steps = _mm512_add_epi32(s.steps, _mm512_set1_epi32(1));
    const unsigned int watched = s.busy & s.watching;
    const unsigned int fixed = watched & mt_same_iterate<B>(s.x, s.y, s.z, ox, oy, oz);
    const unsigned int back = watched & ~fixed & mt_same_iterate<B>(s.x, s.y, s.z, s.sx, s.sy, s.sz);
    // Save points: the step counts made that are 0 or powers of two.
    const unsigned int power = _mm512_testn_epi32_mask(s.steps, _mm512_sub_epi32(s.steps, _mm512_set1_epi32(1)));
    if ((fixed | back) != 0) {
      alignas(64) int steps[B::lanes];
      _mm512_store_si512(steps, s.steps);
      for (unsigned int rest = fixed | back; rest != 0; rest &= rest - 1) {
        const int l = __builtin_ctz(rest);
        const int made = steps[l];
        const int period = (fixed >> l & 1u) != 0 ? 1 : mt_cycle_period(made);
        steps[l] = made + mt_cycle_skip(made, period, fp.niter);
      }
      s.steps = _mm512_load_si512(steps);
      s.watching &= ~(fixed | back);
    }
    const unsigned int save = s.watching & s.busy & power;
    s.sx = B::select(save, s.sx, s.x);
    s.sy = B::select(save, s.sy, s.y);
    s.sz = B::select(save, s.sz, s.z);
    done = s.busy & (_mm512_cmpge_epi32_mask(s.steps, target) | B::gt(s.r, bailout));
  }
}

}  // namespace

void evaluate_double_lanes_avx512(const mt_double_functionpars& fp, mt_power_map map, const double* x, const double* y,
                                  const double* z, double* out, long count) {
  if (map == mt_power_map::fast) {
    evaluate<mt_power_map::fast, false>(fp, x, y, z, out, nullptr, count);
  } else {
    evaluate<mt_power_map::standard, false>(fp, x, y, z, out, nullptr, count);
  }
}

void evaluate_double_lanes_avx512(const mt_double_functionpars& fp, mt_power_map map, const double* x, const double* y,
                                  const double* z, double* out, unsigned char* verdicts, long count) {
  if (map == mt_power_map::fast) {
    evaluate<mt_power_map::fast, true>(fp, x, y, z, out, verdicts, count);
  } else {
    evaluate<mt_power_map::standard, true>(fp, x, y, z, out, verdicts, count);
  }
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
#endif
