// Implementation detail of the host engine: the SIMD evaluator of the
// level-set function, one per instruction set.
//
// A lanes_state holds up to lanes_max points being iterated side by side,
// each in its own lane: its sample point, its current iterate, the number of
// steps made and where its value goes. feed takes a batch of points, puts
// each into a free lane as soon as one is free, and writes each value when
// its point finishes (escapes, reaches niter steps, or is found periodic and
// jumps to the state it would have after niter steps); it returns when the
// whole batch has been taken, leaving the last points in their lanes for the
// next batch. drain finishes them. Each lane computes exactly the operations
// of the power map (levelset/power_map.hpp) that main_function
// (or main_function_fastpower) computes, in the same order, with the same
// vector functions as the scalar path (math/device_math.hpp), so every
// value is bit for bit the one the scalar function returns.
//
// Cycle skip: every lane keeps the iterate of its last save point (Brent's
// schedule of the power map) and compares each new iterate with it. A lane
// whose iterate repeats has its step count moved on by the whole periods that
// fit before niter; it then makes the remaining steps (none for a fixed
// point, the commonest case) and leaves like any finished lane. The count is
// a per-lane counter against a per-lane limit, the next count to read.
//
// Several iteration counts: with targets set, a lane reads its orbit at
// each of them in turn (lane_params), writing the value for targets[t] to
// out + t * out_stride; a periodic lane jumps over the whole periods again on
// its way to each count. An escaped lane writes its value to every count
// still to come.
//
// Mirror verdict: a lane also records whether its orbit met x == 0 without
// z > 0 (mt_mirror_breaks); when its point is finished it can write whether
// the mirror image (-x, y, z) may take the same values (sampling.hpp): one
// verdict for all the counts read, written once.
//
// Declarations only (no inline code): this header is included by files
// compiled for AVX2 and AVX-512.
#pragma once

#include "levelset/power_map.hpp"
#include "math/device_math.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// The most lanes an evaluator holds; each instruction set's evaluator uses
// as many as suit its registers (lanes_of in lanes_template.hpp).
constexpr int lanes_max = 64;

// A set of lanes: bit l is lane l.
using lane_bits = unsigned long long;

struct lane_params {
  int niter;  // the iteration count, or the last of targets
  float level;
  float bailout;
  mt_power_map map;
  // The counts at which each orbit is read, increasing (null: niter alone),
  // and the distance from one count's value to the next's.
  const int* targets = nullptr;
  int ntargets = 0;
  long out_stride = 0;
};

// What the points a lanes_state finished have cost.
struct lane_counts {
  long points = 0;   // points finished
  long steps = 0;    // steps their orbits count, as the plain map would make them
  long skipped = 0;  // of these, the steps skipped over whole periods (not made)
  long escapes = 0;  // points that escaped
  long cycles = 0;   // points found periodic
};

struct alignas(64) lanes_state {
  float px[lanes_max], py[lanes_max], pz[lanes_max];  // sample points
  float zx[lanes_max], zy[lanes_max], zz[lanes_max];  // current iterates
  float r[lanes_max];                                 // their norms
  float sx[lanes_max], sy[lanes_max], sz[lanes_max];  // iterates of the last save points
  int steps[lanes_max];                               // steps counted (made or skipped)
  int period[lanes_max];                              // the period of a periodic orbit
  int limit[lanes_max];                               // the count to be read next
  int target[lanes_max];                              // its index in the targets
  float* out[lanes_max];                              // where each lane's value goes
  unsigned char* verdict[lanes_max];                  // where its mirror verdict goes, or null
  lane_bits busy;                                     // bit l: lane l holds a point
  lane_bits periodic;                                 // bit l: lane l's orbit was found periodic
  lane_bits broken;                                   // bit l: lane l's orbit may part from its mirror's
  lane_counts counts;                                 // of the points finished so far
};

// The evaluator of one instruction set (lanes_<isa>.cpp).
struct lane_evaluator {
  // Empties every lane. A free lane holds the fixed point z = (0, 1, 0) of
  // the map at p = 0, so that stepping it (while other lanes drain) computes
  // nothing but ordinary finite values.
  void (*reset)(lanes_state* s);
  // Points x[q], y[q], z[q] for q < count; the value of point q goes to
  // *out[q] and, when verdicts is not null and verdicts[q] is not null, its
  // mirror verdict to *verdicts[q]: 1 when the point (-x[q], y[q], z[q]) has
  // the same value bit for bit at every count read, 0 when that is not
  // assured (the orbit met x == 0 without z > 0 before its last count, or a
  // value is NaN, whose sign the mirror need not share). The arrays may be reused once feed returns; the places they
  // point to must stay until drain.
  void (*feed)(lanes_state* s, const lane_params& p, const float* x, const float* y, const float* z, float* const* out,
               unsigned char* const* verdicts, int count);
  // Finishes the points still in the lanes.
  void (*drain)(lanes_state* s, const lane_params& p);
};

// One evaluator per vocabulary; a build defines those of the vocabularies it
// holds (the list CMake generates, ruvidez/host_isas.inc).
extern const lane_evaluator lane_evaluator_sse2;
extern const lane_evaluator lane_evaluator_avx2;
extern const lane_evaluator lane_evaluator_avx512;
extern const lane_evaluator lane_evaluator_advsimd;
extern const lane_evaluator lane_evaluator_advsimdnofma;
extern const lane_evaluator lane_evaluator_portable;

// The evaluator of the instruction set every path of the host math uses.
const lane_evaluator& lane_evaluator_for(devmath::host_isa isa);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
