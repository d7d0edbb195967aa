// Implementation detail of the host engine: the lane bookkeeping of the SIMD
// evaluator (refill, settle, drain), written once over an instruction set's
// lane math (math/detail/devmath_lanes.hpp). The arithmetic of a step is the
// power map's own (levelset/power_map.hpp), instantiated here with
// a bundle of vectors as its value.
//
// The lanes_max lanes are handled as one bundle of G = lanes_max / width
// vectors; each operation of the bundle runs on its G vectors in turn, so a
// step makes its G (independent) acos calls, then its G atan2 calls, and so
// on, which lets the processor overlap them.
//
// Include it in an instruction set's file after its vocabulary; like the
// vocabularies everything here has internal linkage, so the AVX2 copy can
// never be merged with the baseline one.
#pragma once

#include "levelset/detail/host_engine/lanes.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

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

  // Lane bookkeeping: masks as bits (bit l = lane l) and step counters.
  static unsigned int bits(const mask& m) {
    unsigned int b = 0;
    for (int g = 0; g < G; ++g) b |= L::bits(m.m[g]) << (g * L::width);
    return b;
  }
  static mask lanes(unsigned int b) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::lanes(b >> (g * L::width));
    return r;
  }
  static mask reached(const int* steps, int limit) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::reached(steps + g * L::width, limit);
    return r;
  }
  static mask powers_of_two(const int* steps) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::powers_of_two(steps + g * L::width);
    return r;
  }
};

template <class L>
struct lanes_of {
  using B = lane_bundle<L, lanes_max / L::width>;
  static_assert(B::width == lanes_max, "the bundle covers every lane");
  static constexpr unsigned int all_lanes = 0xFFFFFFFFu >> (32 - lanes_max);

  // The counts a lane reads: p's targets, or its niter alone.
  static const int* targets_of(const lane_params& p) { return p.targets != nullptr ? p.targets : &p.niter; }
  static int ntargets_of(const lane_params& p) { return p.targets != nullptr ? p.ntargets : 1; }

  // Finishes every busy lane whose point is done and refills free lanes from
  // the batch, until every lane is busy or no point is left. A lane that
  // reaches a count it reads writes that count's value and goes on to the
  // next (a periodic one jumping over the whole periods before it), unless it
  // was the last. A lane's r is the norm of its iterate, kept from the step
  // that made it; a point just taken gets its norm here, by the scalar
  // operations of the same norm (the same bits), writes the values of the
  // counts it needs no step for (all of them when it starts beyond the
  // bailout radius) and is finished on the spot when that is every count.
  // Lanes are written one float at a time here and read as vectors by the
  // step: no vector reload follows these writes within settle.
  static void settle(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z,
                     float* const* out, unsigned char* const* verdicts, int count, int* next) {
    // The bookkeeping stays in locals until the end: the verdict stores may alias anything.
    unsigned int busy = s->busy;
    unsigned int periodic = s->periodic;
    unsigned int broken = s->broken;
    lane_counts counts = s->counts;
    const int* targets = targets_of(p);
    const int ntargets = ntargets_of(p);
    // The value is |z| - level both for an escaped point and at a count read.
    const typename B::value r = B::load(s->r);
    const unsigned int escaped = B::bits(B::gt(r, B::splat(p.bailout)));
    unsigned int reached = 0;
    if (ntargets == 1) {
      reached = B::bits(B::reached(s->steps, p.niter));
    } else {
      for (int l = 0; l < lanes_max; ++l) reached |= (s->steps[l] >= s->limit[l] ? 1u : 0u) << l;
    }
    unsigned int done = (reached | escaped) & busy;
    if (done != 0) {
      alignas(64) float value[lanes_max];
      B::store(value, B::sub(r, B::splat(p.level)));
      counts.escapes += __builtin_popcount(done & escaped);
      for (unsigned int d = done; d != 0; d &= d - 1u) {
        const int l = __builtin_ctz(d);
        const unsigned int bit = 1u << l;
        // A NaN value's sign need not be its mirror's: the verdict of every count is then 0.
        if (value[l] != value[l]) broken |= bit;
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
      busy &= ~done;
    }
    const float bailout = p.bailout;
    const float level = p.level;
    unsigned int free_lanes = ~busy & all_lanes;
    int q = *next;
    while (free_lanes != 0 && q < count) {
      unsigned char* verdict = verdicts == nullptr ? nullptr : verdicts[q];
      const float norm = mt_power8_norm<mt_scalar_ops>(x[q], y[q], z[q]);
      const bool beyond = norm > bailout;
      const float start = norm - level;
      int t = 0;
      while (t < ntargets && (beyond || targets[t] <= 0)) write(p, out[q], t++, start);
      const bool start_broken = t > 0 && start != start;
      if (t == ntargets) {
        counts.escapes += beyond ? 1 : 0;
        counts.points += 1;
        if (verdict != nullptr) *verdict = start_broken ? 0 : 1;
        ++q;
        continue;
      }
      const int l = __builtin_ctz(free_lanes);
      free_lanes &= free_lanes - 1u;
      s->px[l] = s->zx[l] = s->sx[l] = x[q];
      s->py[l] = s->zy[l] = s->sy[l] = y[q];
      s->pz[l] = s->zz[l] = s->sz[l] = z[q];
      s->r[l] = norm;
      s->steps[l] = 0;
      s->period[l] = 0;
      s->limit[l] = targets[t];
      s->target[l] = t;
      s->out[l] = out[q];
      s->verdict[l] = verdict;
      const unsigned int bit = 1u << l;
      busy |= bit;
      periodic &= ~bit;
      broken = start_broken ? broken | bit : broken & ~bit;
      ++q;
    }
    *next = q;
    // Lanes that stay empty hold the harmless fixed point.
    for (unsigned int d = done & free_lanes; d != 0; d &= d - 1u) set_free(s, __builtin_ctz(d));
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
  // at a save point then saves its new iterate. The watch goes vector by
  // vector, which keeps few values live, before the new iterates are stored.
  template <mt_power_map Map>
  static void step(lanes_state* s) {
    typename B::value zx = B::load(s->zx);
    typename B::value zy = B::load(s->zy);
    typename B::value zz = B::load(s->zz);
    typename B::value r = B::load(s->r);
    s->broken |= B::bits(mt_mirror_breaks<B>(zx, zz)) & s->busy;
    mt_power8_step<Map, B>(&zx, &zy, &zz, &r, B::load(s->px), B::load(s->py), B::load(s->pz));
    B::store(s->r, r);
    for (int l = 0; l < lanes_max; ++l) s->steps[l] += 1;
    constexpr int W = L::width;
    unsigned int fixed = 0;
    unsigned int repeated = 0;
    for (int g = 0; g < lanes_max / W; ++g) {
      const int o = g * W;
      const typename L::value x = zx.v[g];
      const typename L::value y = zy.v[g];
      const typename L::value z = zz.v[g];
      fixed |= L::bits(mt_same_iterate<L>(x, y, z, L::load(s->zx + o), L::load(s->zy + o), L::load(s->zz + o))) << o;
      const typename L::value sx = L::load(s->sx + o);
      const typename L::value sy = L::load(s->sy + o);
      const typename L::value sz = L::load(s->sz + o);
      repeated |= L::bits(mt_same_iterate<L>(x, y, z, sx, sy, sz)) << o;
      const typename L::mask save = L::powers_of_two(s->steps + o);
      L::store(s->sx + o, L::select(save, sx, x));
      L::store(s->sy + o, L::select(save, sy, y));
      L::store(s->sz + o, L::select(save, sz, z));
      L::store(s->zx + o, x);
      L::store(s->zy + o, y);
      L::store(s->zz + o, z);
    }
    const unsigned int found = (fixed | repeated) & s->busy & ~s->periodic;
    for (unsigned int f = found; f != 0; f &= f - 1u) {
      const int l = __builtin_ctz(f);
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
