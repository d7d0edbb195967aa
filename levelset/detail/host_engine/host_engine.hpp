// Implementation detail of the mesher's passes on the host backend: the host
// engine, which computes the area, count and fill kernels' outputs on the CPU
// with the same results, bit for bit, as running their GPU threads on the
// runtime stand-in, and an order of magnitude faster.
//
// How it is reached: the passes' kernel sets (levelset/kernel_set.hpp)
// carry `engine` on the host backend, and their dispatch runs it in place of
// a launch unless RUVIDEZ_HOST_ENGINE=off or set_accelerated_kernels(false).
// It walks the grid plane by plane (plane_walk.hpp), evaluates each distinct
// sample once with SIMD lanes (sampling.hpp, lanes.hpp) and meets every cell
// through mtcube, the one cell mesher. Three exact shortcuts cut the work
// without changing a bit (docs/exact_shortcuts.md): periodic orbits skip
// their remaining whole periods (lanes.hpp), right-half samples take their
// mirror images' values where that is exact (sampling.hpp), and a mesh
// pass's fill replays the cut cells its count kept (kept_cells.hpp).
//
// Memory: a few planes of (nx + 1) x (ny + 1) floats and, for the fill
// kernel, one 64-bit cursor per slot (as many as the pass's own offsets);
// never the whole grid (a 512^3 area pass runs in under 80 MB). Between a
// mesh pass's count and fill, 64 bytes per cell that has triangles, within a
// budget. All cores: the work of each phase goes to the stand-in's worker pool,
// each thread keeping to its own band of rows where it can (banded_units.hpp).
#pragma once

#include "levelset/kernel_set.hpp"
#include "levelset/point_values.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// The engine's area, count, fill and chunk implementations.
extern const mt_engine engine;

// The chunk pass's planes k0 <= k < k1 (chunk_walk.cpp) for the iteration
// counts niters[0 ... count - 1], increasing: areas[t] and counts[t] (its
// triangles and cut cells) are those of niters[t] (pars.fpars.niter is not used). False when there is no
// memory for them.
bool chunk(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
           exact_float_sum* areas, mt_chunk_counts* counts);
// The same over the double field, a walk per count (chunk_walk.cpp); false
// too where the active instruction set has no double lanes.
bool chunk_double(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
                  exact_double_sum* areas, mt_chunk_counts* counts);

// The mesh pass's count and fill for the threads t0 <= t < t1 of a launch of
// grid stride `stride` only, slots t - t0 (cell_walk.cpp); false when there
// is no memory for their planes.
bool part_count(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, int* counts);
bool part_fill(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, const long* offsets,
               float* triangles);

// The SIMD evaluator on a list of points, on the calling thread:
// out[q] = main_function (map fast: main_function_fastpower) at (x[q], y[q], z[q]).
// Returns the number of power-map steps it made.
long evaluate_points(const main_functionpars& fp, mt_power_map map, const float* x, const float* y, const float* z,
                     float* out, long count);

// The same for points given as x, y, z triples, spread over the stand-in's
// worker pool (point_list.cpp): out[q] = the value at xyz[3q ... 3q+2].
void evaluate_point_list(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count);

// The double field at points given as x, y, z triples (double_points.cpp),
// spread over the worker pool, with the values mt_evaluate_points_double's
// kernel gives, bit for bit. False, and nothing written, where the active
// instruction set has no double lanes (only AVX-512 has them so far): the
// caller then runs the kernel.
bool evaluate_double_point_list(const mt_double_functionpars& fp, mt_power_map map, const double* xyz, double* out,
                                long count);

// What the engine has done in this process so far, over all passes and
// threads (for benchmarks: where the time goes).
struct engine_counters {
  long points = 0;    // samples the lanes evaluated
  long steps = 0;     // power-map steps made: the point-iterations performed
  long skipped = 0;   // steps the cycle skip saved (the plain map would have made them too)
  long escapes = 0;   // evaluated samples whose orbit escaped
  long cycles = 0;    // evaluated samples whose orbit was found periodic
  long mirrored = 0;  // samples that took the value of their mirror image (-x, y, z)
  long reused = 0;    // samples a fill kernel took from its count kernel instead of evaluating
};

engine_counters counters();

// counters().steps.
long power_steps();

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
