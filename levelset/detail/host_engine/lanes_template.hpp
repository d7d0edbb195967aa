// Implementation detail of the host engine: the lane bookkeeping of the SIMD
// evaluator (refill, settle, drain), written once over an instruction set's
// lane math (math/detail/devmath_lanes.hpp). The arithmetic of a step is the
// power map's own (levelset/power_map.hpp), instantiated here with
// a bundle of vectors as its value.
//
// An evaluator's N lanes are handled as one bundle of G = N / width
// vectors; each operation of the bundle runs on its G vectors in turn, so a
// step makes its G (independent) acos calls, then its G atan2 calls, and so
// on, which lets the processor overlap them, and a SLEEF call's fixed cost
// (its entry, the spills around it) and settle's are shared by all N lanes.
// AVX-512 takes 64 lanes (four vectors): its step alone costs a sixth less
// a lane than on 32 and settle's work per step is shared by twice the lanes;
// the other sets keep 32 (AVX2's eight vectors of 64 lanes spill more than
// they gain). It calls SLEEF's functions as
// they come and makes the NaN the default one once, on the new iterate
// (step_functions below says why that gives the same bits).
//
// Include it in an instruction set's file after its vocabulary; like the
// vocabularies everything here has internal linkage, so the AVX2 copy can
// never be merged with the baseline one.
#pragma once

#include <type_traits>

#include "levelset/detail/host_engine/lanes.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

// Whether the lane math L has an expanding load and a masked store of ints
// (L::expand, L::fill), which the refill uses where it can.
template <class L, class = void>
struct has_expand : std::false_type {};
template <class L>
struct has_expand<L, std::enable_if_t<(sizeof(&L::expand) > 0 && sizeof(&L::fill) > 0)>> : std::true_type {};

// Whether it also expands places of 8 bytes (L::expand_places).
template <class L, class = void>
struct has_expand_places : std::false_type {};
template <class L>
struct has_expand_places<L, std::enable_if_t<(sizeof(&L::expand_places) > 0)>> : std::true_type {};

// G vectors of the lane math L as one value of the power map's vocabulary.
template <class L, int G>
struct lane_bundle {
  static constexpr int width = L::width * G;
  struct value {
    typename L::value v[G];
  };
  struct mask {
    typename L::mask m[G];
  };

  static value load(const float* p) {
    value r;
    for (int g = 0; g < G; ++g) r.v[g] = L::load(p + g * L::width);
    return r;
  }
  static void store(float* p, const value& a) {
    for (int g = 0; g < G; ++g) L::store(p + g * L::width, a.v[g]);
  }
  static value splat(float f) {
    value r;
    for (int g = 0; g < G; ++g) r.v[g] = L::splat(f);
    return r;
  }
  static value quiet_nan() {
    value r;
    for (int g = 0; g < G; ++g) r.v[g] = L::quiet_nan();
    return r;
  }

#define RUVIDEZ_BUNDLE_UNARY(op)    \
  static value op(const value& a) { \
    value r;                        \
    for (int g = 0; g < G; ++g) {   \
      r.v[g] = L::op(a.v[g]);       \
    }                               \
    return r;                       \
  }
// An operation of two operands of type `arg` (part `in`) giving `result` (part `out`).
#define RUVIDEZ_BUNDLE_BINARY(op, arg, in, result, out) \
  static result op(const arg& a, const arg& b) {        \
    result r;                                           \
    for (int g = 0; g < G; ++g) {                       \
      r.out[g] = L::op(a.in[g], b.in[g]);               \
    }                                                   \
    return r;                                           \
  }
  RUVIDEZ_BUNDLE_UNARY(sqrt)
  RUVIDEZ_BUNDLE_UNARY(acos)
  RUVIDEZ_BUNDLE_UNARY(pow8)
  RUVIDEZ_BUNDLE_BINARY(add, value, v, value, v)
  RUVIDEZ_BUNDLE_BINARY(sub, value, v, value, v)
  RUVIDEZ_BUNDLE_BINARY(mul, value, v, value, v)
  RUVIDEZ_BUNDLE_BINARY(div, value, v, value, v)
  RUVIDEZ_BUNDLE_BINARY(atan2, value, v, value, v)
  RUVIDEZ_BUNDLE_BINARY(gt, value, v, mask, m)
  RUVIDEZ_BUNDLE_BINARY(ge, value, v, mask, m)
  RUVIDEZ_BUNDLE_BINARY(eq, value, v, mask, m)
  RUVIDEZ_BUNDLE_BINARY(same, value, v, mask, m)
  RUVIDEZ_BUNDLE_BINARY(either, mask, m, mask, m)
  RUVIDEZ_BUNDLE_BINARY(both, mask, m, mask, m)
  RUVIDEZ_BUNDLE_BINARY(but_not, mask, m, mask, m)
#undef RUVIDEZ_BUNDLE_UNARY
#undef RUVIDEZ_BUNDLE_BINARY

  static value select(const mask& m, const value& a, const value& b) {
    value r;
    for (int g = 0; g < G; ++g) r.v[g] = L::select(m.m[g], a.v[g], b.v[g]);
    return r;
  }
  static void sincos(const value& a, value* s, value* c) {
    for (int g = 0; g < G; ++g) L::sincos(a.v[g], &s->v[g], &c->v[g]);
  }

  // Puts src[0], src[1], ... into the lanes of p whose bits are set, in
  // order, and leaves the others: one expanding load a vector where the
  // vocabulary has one (AVX-512's vexpandps), lane by lane otherwise.
  static void expand(float* p, lane_bits b, const float* src) {
    if constexpr (has_expand<L>::value) {
      for (int g = 0; g < G; ++g) {
        const lane_bits part = (b >> (g * L::width)) & ((lane_bits{1} << L::width) - 1u);
        L::store(p + g * L::width, L::expand(L::load(p + g * L::width), part, src));
        src += __builtin_popcountll(part);
      }
    } else {
      for (; b != 0; b &= b - 1u) p[__builtin_ctzll(b)] = *src++;
    }
  }
  // Sets p[l] = v in the lanes whose bits are set: masked stores where the
  // vocabulary has them, so that the step's vector loads of these counters
  // find one vector store to forward from.
  static void fill(int* p, lane_bits b, int v) {
    if constexpr (has_expand<L>::value) {
      for (int g = 0; g < G; ++g) L::fill(p + g * L::width, b >> (g * L::width), v);
    } else {
      for (; b != 0; b &= b - 1u) p[__builtin_ctzll(b)] = v;
    }
  }

  // Lane bookkeeping: masks as bits (bit l = lane l) and step counters.
  static lane_bits bits(const mask& m) {
    lane_bits b = 0;
    for (int g = 0; g < G; ++g) b |= lane_bits{L::bits(m.m[g])} << (g * L::width);
    return b;
  }
  static mask lanes(lane_bits b) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::lanes(b >> (g * L::width));
    return r;
  }
  static mask reached(const int* steps, const int* limits) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::reached(steps + g * L::width, limits + g * L::width);
    return r;
  }
  static mask powers_of_two(const int* steps) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::powers_of_two(steps + g * L::width);
    return r;
  }
};

// The lane math L with SLEEF's functions as they come: their NaN results
// keep whatever sign and payload SLEEF gives them, where L's own functions
// make every NaN the default one. On a processor whose invalid arithmetic
// gives the default NaN too (x86), a step of the standard map on these, with
// the new iterate and its norm then made default where NaN, gives the bits
// of the same step on L's functions:
//   - which values are NaN does not depend on NaN payloads: no function, no
//     arithmetic and no comparison of the map looks at one, so the same
//     lanes hold NaN at every point of both steps;
//   - on L's functions every NaN the map makes is the default one: the
//     functions give it, a product or sum passes an operand's NaN on or
//     makes the default one (0 x inf, inf - inf);
//   - the sample point added last is NaN only where the map's result is NaN
//     as well (the orbit starts at the point, so its first step already
//     meets the NaN); the sum of two NaNs has the payload of the operand the
//     compiler puts first, on L's functions as much as here, which is why a
//     sample point with a NaN coordinate has no pinned NaN bits on any path;
//   - the norm of an iterate holding the default NaN is the default NaN;
// so after both steps a lane holds the default NaN exactly where the other
// does, and the same numbers elsewhere. Where invalid arithmetic gives
// another NaN (aarch64: 0x7FC00000), or with the fast map, which calls none
// of these functions and makes its own NaN, the step stays on L.
template <class L>
struct step_functions : L {
  using value = typename L::value;
  static value acos(value x) { return L::sleef_acos(x); }
  static value atan2(value y, value x) { return L::sleef_atan2(y, x); }
  static value pow8(value x) { return L::eighth_power(x); }
  static void sincos(value x, value* s, value* c) { L::sleef_sincos(x, s, c); }
};

// The evaluator of N lanes (at most lanes_max) on the lane math L: 32 unless
// the set's file asks for more (lanes_avx512.cpp).
template <class L, int N = 32>
struct lanes_of {
  using B = lane_bundle<L, N / L::width>;
  static_assert(B::width == N && N <= lanes_max, "the bundle covers every lane, within the state's");
  static constexpr lane_bits all_lanes = ~lane_bits{0} >> (64 - N);

  // The counts a lane reads: p's targets, or its niter alone.
  static const int* targets_of(const lane_params& p) { return p.targets != nullptr ? p.targets : &p.niter; }
  static int ntargets_of(const lane_params& p) { return p.targets != nullptr ? p.ntargets : 1; }

  // Calls f(l, true) for each lane l whose bit is set, in increasing order, and
  // f(N - 1, false) for the rest of the last group of eight (a lane of this set, so
  // that f may index arrays of N lanes with it): the loop's
  // trip count then changes only where more than eight bits are set, which the
  // processor predicts, where a loop over the bits ends at an unpredictable count.
  // f must not branch on its present argument (choose the places it writes instead).
  template <class F>
  static void by_eights(lane_bits bits, F&& f) {
    do {
      for (int k = 0; k < 8; ++k) {
        f(__builtin_ctzll(bits | lane_bits{1} << (N - 1)), bits != 0);
        bits &= bits - 1u;
      }
    } while (bits != 0);
  }

  // Finishes every busy lane whose point is done and refills free lanes from
  // the batch, until every lane is busy or no point is left; returns at once
  // on a step where no lane finished and none is free. A lane that reaches a
  // count it reads writes that count's value and goes on to the next (a
  // periodic one jumping over the whole periods before it), unless it was
  // the last. A lane's r is the norm of its iterate, kept from the step that
  // made it. The refill is vector work: the next points' coordinates go to
  // the free lanes by expanding loads (B::expand), in order, their norms are
  // one vector operation, the same operations as the step's norm and the
  // scalar one (the same bits), and their counters are masked stores; the
  // places a point's value and verdict go are expanding loads of pointers
  // where the vocabulary has them (AVX-512's vpexpandq), lane by lane in
  // groups of eight otherwise. A point then
  // writes the values of the counts it needs no step for (all of them when
  // it starts beyond the bailout radius) and leaves its lane free again when
  // that is every count.
  static void settle(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z,
                     float* const* out, unsigned char* const* verdicts, int count, int* next) {
    // The bookkeeping stays in locals until the end: the verdict stores may alias anything.
    lane_bits busy = s->busy;
    lane_bits periodic = s->periodic;
    lane_bits broken = s->broken;
    lane_counts counts = s->counts;
    const int* targets = targets_of(p);
    const int ntargets = ntargets_of(p);
    // The value is |z| - level both for an escaped point and at a count read.
    const typename B::value r = B::load(s->r);
    const lane_bits escaped = B::bits(B::gt(r, B::splat(p.bailout)));
    // A busy lane's limit is the count it reads next (niter alone with one count).
    const lane_bits reached = B::bits(B::reached(s->steps, s->limit));
    lane_bits done = (reached | escaped) & busy;
    // The commonest step: no lane finished and none is free for a new point.
    if (done == 0 && (busy == all_lanes || *next >= count)) return;
    if (done != 0) {
      alignas(64) float value[N];
      const typename B::value v = B::sub(r, B::splat(p.level));
      B::store(value, v);
      counts.escapes += __builtin_popcountll(done & escaped);
      // A NaN value's sign need not be its mirror's: the verdict of every count is then 0.
      broken |= ~B::bits(B::eq(v, v)) & done;
      if (ntargets == 1) {
        // One count (the area and mesh passes): every lane that is done finishes, so the
        // loop is the stores alone, with no branch that depends on the lane.
        counts.points += __builtin_popcountll(done);
        float spare_value;
        unsigned char spare_verdict;
        long steps = 0;
        by_eights(done, [&](int l, bool present) {
          float* to = present ? s->out[l] : &spare_value;
          unsigned char* verdict = present && s->verdict[l] != nullptr ? s->verdict[l] : &spare_verdict;
          steps += present ? s->steps[l] : 0;
          *to = value[l];
          *verdict = static_cast<unsigned char>(((broken >> l) & 1u) ^ 1u);
        });
        counts.steps += steps;
      } else {
        for (lane_bits d = done; d != 0; d &= d - 1u) {
          const int l = __builtin_ctzll(d);
          const lane_bits bit = lane_bits{1} << l;
          int t = s->target[l];
          if ((escaped & bit) != 0) {
            for (; t < ntargets; ++t) write(p, s->out[l], t, value[l]);
          } else {
            write(p, s->out[l], t, value[l]);
            while (++t < ntargets) {
              const int limit = targets[t];
              if ((periodic & bit) != 0) {
                const int skip = mt_cycle_skip(s->steps[l], s->period[l], limit);
                s->steps[l] += skip;
                counts.skipped += skip;
              }
              if (s->steps[l] < limit) {
                s->limit[l] = limit;
                s->target[l] = t;
                done &= ~bit;  // the lane goes on to its next count
                break;
              }
              write(p, s->out[l], t, value[l]);
            }
          }
          if ((done & bit) != 0) {
            counts.points += 1;
            counts.steps += s->steps[l];
            if (s->verdict[l] != nullptr) *s->verdict[l] = (broken & bit) != 0 ? 0 : 1;
          }
        }
      }
      busy &= ~done;
    }
    lane_bits free_lanes = ~busy & all_lanes;
    int q = *next;
    // Lanes that no longer hold a point but the last one's values.
    lane_bits stale = done;
    // The first count a point within the bailout radius needs a step for.
    int first = 0;
    while (first < ntargets && targets[first] <= 0) ++first;
    while (free_lanes != 0 && q < count) {
      // The next points go to the lowest free lanes, one vector operation an array.
      lane_bits take = free_lanes;
      for (int extra = __builtin_popcountll(take) - (count - q); extra > 0; --extra) {
        take &= ~(lane_bits{1} << (63 - __builtin_clzll(take)));
      }
      B::expand(s->px, take, x + q);
      B::expand(s->py, take, y + q);
      B::expand(s->pz, take, z + q);
      const typename B::value px = B::load(s->px);
      const typename B::value py = B::load(s->py);
      const typename B::value pz = B::load(s->pz);
      const typename B::mask taken = B::lanes(take);
      B::store(s->zx, B::select(taken, B::load(s->zx), px));
      B::store(s->zy, B::select(taken, B::load(s->zy), py));
      B::store(s->zz, B::select(taken, B::load(s->zz), pz));
      B::store(s->sx, B::select(taken, B::load(s->sx), px));
      B::store(s->sy, B::select(taken, B::load(s->sy), py));
      B::store(s->sz, B::select(taken, B::load(s->sz), pz));
      // The norm as the step forms it, the same operations as mt_scalar_ops'.
      const typename B::value norm = mt_power8_norm<B>(px, py, pz);
      B::store(s->r, B::select(taken, B::load(s->r), norm));
      alignas(64) float start[N];
      const typename B::value start_value = B::sub(norm, B::splat(p.level));
      B::store(start, start_value);
      // Points that need no step write every count's value on the spot and leave the lane free.
      const lane_bits beyond = B::bits(B::gt(norm, B::splat(p.bailout))) & take;
      const lane_bits at_once = first == ntargets ? take : beyond;
      const lane_bits kept = take & ~at_once;
      B::fill(s->steps, kept, 0);
      B::fill(s->period, kept, 0);
      if (first < ntargets) {
        B::fill(s->limit, kept, targets[first]);
        B::fill(s->target, kept, first);
      }
      // Every point taken gives its lane its places; only those that stay read them.
      if constexpr (has_expand_places<L>::value) {
        // Expanding loads of eight places at a time.
        const float* const* out_from = out + q;
        unsigned char* const* verdict_from = verdicts == nullptr ? nullptr : verdicts + q;
        for (int l = 0; l < N; l += 8) {
          const lane_bits part = (take >> l) & 0xFFu;
          L::expand_places(&s->out[l], part, out_from);
          L::expand_places(&s->verdict[l], part, verdict_from);
          out_from += __builtin_popcountll(part);
          if (verdict_from != nullptr) verdict_from += __builtin_popcountll(part);
        }
      } else {
        float* spare_out;
        unsigned char* spare_verdict;
        int m = q;
        by_eights(take, [&](int l, bool present) {
          float** out_to = present ? &s->out[l] : &spare_out;
          unsigned char** verdict_to = present ? &s->verdict[l] : &spare_verdict;
          *out_to = out[m];
          *verdict_to = verdicts == nullptr ? nullptr : verdicts[m];
          m += present ? 1 : 0;
          m -= m == count ? 1 : 0;  // never past the batch, even for the spare slots
        });
      }
      // A start whose value is NaN breaks the verdict where that value is written at once:
      // a point that stays writes it for its counts of no step (the first `first` counts),
      // a point that needs no step for every count.
      const lane_bits start_nan = ~B::bits(B::eq(start_value, start_value)) & take;
      const lane_bits start_broken = (first > 0 ? start_nan & kept : 0u) | (ntargets > 0 ? start_nan & at_once : 0u);
      if (first > 0) {
        for (lane_bits d = kept; d != 0; d &= d - 1u) {
          const int l = __builtin_ctzll(d);
          for (int t = 0; t < first; ++t) write(p, s->out[l], t, start[l]);
        }
      }
      broken = (broken & ~kept) | (start_broken & kept);
      // Points that need no step: every count's value now, and their lanes stay free.
      for (lane_bits d = at_once; d != 0; d &= d - 1u) {
        const int l = __builtin_ctzll(d);
        for (int t = 0; t < ntargets; ++t) write(p, s->out[l], t, start[l]);
        counts.escapes += (beyond >> l) & 1u;
        counts.points += 1;
        if (s->verdict[l] != nullptr) *s->verdict[l] = static_cast<unsigned char>(((start_broken >> l) & 1u) ^ 1u);
      }
      q += __builtin_popcountll(take);
      busy |= kept;
      periodic &= ~kept;
      stale = (stale & ~kept) | at_once;
      free_lanes = (free_lanes & ~take) | at_once;
    }
    *next = q;
    // Lanes that stay empty hold the harmless fixed point.
    for (lane_bits d = stale & free_lanes; d != 0; d &= d - 1u) set_free(s, __builtin_ctzll(d));
    s->busy = busy;
    s->periodic = periodic;
    s->broken = broken;
    s->counts = counts;
  }

  // Writes a point's value for its count number t.
  static void write(const lane_params& p, float* out, int t, float value) { out[t * p.out_stride] = value; }

  static void set_free(lanes_state* s, int l) {
    s->px[l] = 0.0f;
    s->py[l] = 0.0f;
    s->pz[l] = 0.0f;
    s->zx[l] = 0.0f;
    s->zy[l] = 1.0f;
    s->zz[l] = 0.0f;
    s->r[l] = 1.0f;
  }

  // One step of every lane (free lanes step their harmless fixed point),
  // with Brent's cycle watch (power_map.hpp): a busy lane whose new
  // iterate equals the one it was made from (period 1) or its saved one is
  // periodic, and its count skips the whole periods before niter; every lane
  // at a save point then saves its new iterate. The power map runs on the
  // whole bundle, so that the independent SLEEF calls of its vectors follow
  // each other; the NaN, the watch and the stores then go vector by vector,
  // which keeps few values live.
  template <mt_power_map Map>
  static void step(lanes_state* s) {
    constexpr bool nan_once = Map == mt_power_map::standard && L::invalid_gives_default_nan;
    using F = std::conditional_t<nan_once, step_functions<L>, L>;
    using BF = lane_bundle<F, N / L::width>;
    using V = typename L::value;
    constexpr int W = L::width;
    typename BF::value zx = BF::load(s->zx);
    typename BF::value zy = BF::load(s->zy);
    typename BF::value zz = BF::load(s->zz);
    typename BF::value r = BF::load(s->r);
    const lane_bits breaks = BF::bits(mt_mirror_breaks<BF>(zx, zz));
    mt_power8_step<Map, BF>(&zx, &zy, &zz, &r, BF::load(s->px), BF::load(s->py), BF::load(s->pz));
    for (int l = 0; l < N; ++l) s->steps[l] += 1;
    lane_bits fixed = 0;
    lane_bits repeated = 0;
    for (int g = 0; g < N / W; ++g) {
      const int o = g * W;
      V x = zx.v[g];
      V y = zy.v[g];
      V z = zz.v[g];
      if (nan_once) {
        x = L::default_nan(x);
        y = L::default_nan(y);
        z = L::default_nan(z);
        L::store(s->r + o, L::default_nan(r.v[g]));
      } else {
        L::store(s->r + o, r.v[g]);
      }
      fixed |=
          lane_bits{L::bits(mt_same_iterate<L>(x, y, z, L::load(s->zx + o), L::load(s->zy + o), L::load(s->zz + o)))}
          << o;
      const V sx = L::load(s->sx + o);
      const V sy = L::load(s->sy + o);
      const V sz = L::load(s->sz + o);
      repeated |= lane_bits{L::bits(mt_same_iterate<L>(x, y, z, sx, sy, sz))} << o;
      const typename L::mask save = L::powers_of_two(s->steps + o);
      L::store(s->sx + o, L::select(save, sx, x));
      L::store(s->sy + o, L::select(save, sy, y));
      L::store(s->sz + o, L::select(save, sz, z));
      L::store(s->zx + o, x);
      L::store(s->zy + o, y);
      L::store(s->zz + o, z);
    }
    s->broken |= breaks & s->busy;
    const lane_bits found = (fixed | repeated) & s->busy & ~s->periodic;
    for (lane_bits f = found; f != 0; f &= f - 1u) {
      const int l = __builtin_ctzll(f);
      const int period = ((fixed >> l) & 1u) != 0 ? 1 : mt_cycle_period(s->steps[l]);
      const int skip = mt_cycle_skip(s->steps[l], period, s->limit[l]);
      s->period[l] = period;
      s->steps[l] += skip;
      s->counts.skipped += skip;
      s->counts.cycles += 1;
    }
    s->periodic |= found;
  }

  static void run(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z,
                  float* const* out, unsigned char* const* verdicts, int count, bool drain) {
    int next = 0;
    for (;;) {
      settle(s, p, x, y, z, out, verdicts, count, &next);
      if (s->busy == 0) return;
      if (!drain && next >= count && s->busy != all_lanes) return;
      if (p.map == mt_power_map::fast) {
        step<mt_power_map::fast>(s);
      } else {
        step<mt_power_map::standard>(s);
      }
    }
  }

  static void feed(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z,
                   float* const* out, unsigned char* const* verdicts, int count) {
    run(s, p, x, y, z, out, verdicts, count, false);
  }

  static void drain(lanes_state* s, const lane_params& p) {
    run(s, p, nullptr, nullptr, nullptr, nullptr, nullptr, 0, true);
  }

  static void reset(lanes_state* s) {
    for (int l = 0; l < lanes_max; ++l) {
      set_free(s, l);
      s->sx[l] = s->sy[l] = s->sz[l] = 0.0f;
      s->steps[l] = 0;
      s->period[l] = 0;
      s->limit[l] = 0;
      s->target[l] = 0;
      s->out[l] = nullptr;
      s->verdict[l] = nullptr;
    }
    s->busy = 0;
    s->periodic = 0;
    s->broken = 0;
    s->counts = lane_counts();
  }

  static constexpr lane_evaluator evaluator() { return {reset, feed, drain}; }
};

}  // namespace
}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
