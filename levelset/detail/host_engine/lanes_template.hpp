// Implementation detail of the host engine: the lane bookkeeping of the SIMD
// evaluator (refill, settle, drain), written once over an instruction set's
// lane math (math/detail/devmath_lanes.hpp). The arithmetic of a step is the
// power map's own (levelset/kelcufracls_powermap.hpp), instantiated here with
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
#include "levelset/kelcufracls_powermap.hpp"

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
#define RUVIDEZ_BUNDLE_BINARY(op, result, field)     \
  static result op(const value& a, const value& b) { \
    result r;                                        \
    for (int g = 0; g < G; ++g) {                    \
      r.field[g] = L::op(a.v[g], b.v[g]);            \
    }                                                \
    return r;                                        \
  }
  RUVIDEZ_BUNDLE_UNARY(sqrt)
  RUVIDEZ_BUNDLE_UNARY(acos)
  RUVIDEZ_BUNDLE_UNARY(pow8)
  RUVIDEZ_BUNDLE_BINARY(add, value, v)
  RUVIDEZ_BUNDLE_BINARY(sub, value, v)
  RUVIDEZ_BUNDLE_BINARY(mul, value, v)
  RUVIDEZ_BUNDLE_BINARY(div, value, v)
  RUVIDEZ_BUNDLE_BINARY(atan2, value, v)
  RUVIDEZ_BUNDLE_BINARY(gt, mask, m)
  RUVIDEZ_BUNDLE_BINARY(ge, mask, m)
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
  static mask either(const mask& a, const mask& b) {
    mask r;
    for (int g = 0; g < G; ++g) r.m[g] = L::either(a.m[g], b.m[g]);
    return r;
  }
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
};

template <class L>
struct lanes_of {
  using B = lane_bundle<L, lanes_max / L::width>;
  static_assert(B::width == lanes_max, "the bundle covers every lane");
  static constexpr unsigned int all_lanes = 0xFFFFFFFFu >> (32 - lanes_max);

  // Finishes every busy lane whose point is done and refills free lanes from
  // the batch, until every busy lane needs another step or no point is left.
  // A lane's r is the norm of its iterate, kept from the step that made it.
  static void settle(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                     int count, int* next) {
    for (;;) {
      unsigned int free_lanes = ~s->busy & all_lanes;
      unsigned int filled = 0;
      while (free_lanes != 0 && *next < count) {
        const int l = __builtin_ctz(free_lanes);
        const int q = (*next)++;
        s->px[l] = x[q];
        s->py[l] = y[q];
        s->pz[l] = z[q];
        s->zx[l] = x[q];
        s->zy[l] = y[q];
        s->zz[l] = z[q];
        s->steps[l] = 0;
        s->out[l] = out + q;
        filled |= 1u << l;
        free_lanes &= free_lanes - 1u;
      }
      s->busy |= filled;
      typename B::value r = B::load(s->r);
      if (filled != 0) {
        // Norms of the points just taken; the others keep theirs.
        const typename B::value norm = mt_power8_norm<B>(B::load(s->zx), B::load(s->zy), B::load(s->zz));
        r = B::select(B::lanes(filled), r, norm);
        B::store(s->r, r);
      }
      // The value is |z| - level both for an escaped point and after niter steps.
      const unsigned int done =
          B::bits(B::either(B::reached(s->steps, p.niter), B::gt(r, B::splat(p.bailout)))) & s->busy;
      if (done == 0) return;
      alignas(64) float value[lanes_max];
      B::store(value, B::sub(r, B::splat(p.level)));
      s->busy &= ~done;
      for (unsigned int d = done; d != 0; d &= d - 1u) {
        const int l = __builtin_ctz(d);
        *s->out[l] = value[l];
        s->steps_total += s->steps[l];
        set_free(s, l);
      }
    }
  }

  static void set_free(lanes_state* s, int l) {
    s->px[l] = 0.0f;
    s->py[l] = 0.0f;
    s->pz[l] = 0.0f;
    s->zx[l] = 0.0f;
    s->zy[l] = 1.0f;
    s->zz[l] = 0.0f;
    s->r[l] = 1.0f;
  }

  template <mt_power_map Map>
  static void step(lanes_state* s) {
    typename B::value zx = B::load(s->zx);
    typename B::value zy = B::load(s->zy);
    typename B::value zz = B::load(s->zz);
    typename B::value r = B::load(s->r);
    mt_power8_step<Map, B>(&zx, &zy, &zz, &r, B::load(s->px), B::load(s->py), B::load(s->pz));
    B::store(s->zx, zx);
    B::store(s->zy, zy);
    B::store(s->zz, zz);
    B::store(s->r, r);
    for (int l = 0; l < lanes_max; ++l) s->steps[l] += 1;
  }

  static void run(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                  int count, bool drain) {
    int next = 0;
    for (;;) {
      settle(s, p, x, y, z, out, count, &next);
      if (s->busy == 0) return;
      if (!drain && next >= count && s->busy != all_lanes) return;
      if (p.map == mt_power_map::fast) {
        step<mt_power_map::fast>(s);
      } else {
        step<mt_power_map::standard>(s);
      }
    }
  }

  static void feed(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* out,
                   int count) {
    run(s, p, x, y, z, out, count, false);
  }

  static void drain(lanes_state* s, const lane_params& p) { run(s, p, nullptr, nullptr, nullptr, nullptr, 0, true); }

  static void reset(lanes_state* s) {
    for (int l = 0; l < lanes_max; ++l) {
      set_free(s, l);
      s->steps[l] = 0;
      s->out[l] = nullptr;
    }
    s->busy = 0;
    s->steps_total = 0;
  }

  static constexpr lane_evaluator evaluator() { return {reset, feed, drain}; }
};

}  // namespace
}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
