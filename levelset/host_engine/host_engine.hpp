// The host engine: the mesher's area and mesh kernels computed on the CPU
// with the same results, bit for bit, as running their GPU threads on the
// runtime stand-in, and an order of magnitude faster. Host backend only.
//
// How it is reached: host_engine_register.cpp registers the engine's entry
// points with the stand-in (cuda_standin/accelerated.hpp) for
// marchingtets_gpu_areacount, _tricount, _meshfill and their fast-power
// variants, so the passes of the library launch their kernels as usual and
// the stand-in runs the engine instead; the passes and kernels are the same
// code on both backends. RUVIDEZ_HOST_ENGINE=off, or
// cuda_standin::set_accelerated_kernels(false), runs the kernels as written.
//
// What it computes. A kernel's thread t walks the cells t, t + S, t + 2S, ...
// (S = blocks x threads, the grid stride) and accumulates into its slot t.
// The engine walks the grid one plane of cells (fixed k) at a time, in
// increasing k, which is increasing cell index; so every slot receives its
// cells in the order its thread would visit them, and the slots end up
// holding the same floats, counts and triangles at the same offsets:
//   - area: slot[I mod S] = slot[I mod S] + count_triarea(cell I);
//   - count: slot[I mod S] += count_triangles(cell I);
//   - fill: cell I's triangles at cursor[I mod S], which starts at offsets[t].
// Within a plane the cells are shared among the workers so that no slot is
// touched by two workers: by rows when a plane has at most S cells (each slot
// then occurs once in the plane), otherwise by ranges of slots, each worker
// walking its slots' cells in increasing order.
//
// Each distinct sample is evaluated once. The cells of plane k read their 15
// values from arrays of the plane's distinct points: the corners on the
// planes z = Z[k] and Z[k+1], the face centres on z = Z[k] and Z[k+1], the
// cell centres, and the centres of the faces normal to y and to x; the arrays
// of z = Z[k+1] are reused by the next plane. That is about 5 evaluations a
// cell instead of 15. The coordinates are formed by the expressions of
// mtgetcube and mtcube::get_point (lower + (float)m * h, and (a + b) * 0.5
// for a centre), so they are the same floats, and the SIMD evaluator
// (host_engine_lanes.hpp) computes main_function's exact operations on them.
// The triangle extraction uses the library's per-tetrahedron code
// (mt_count_triangles, mt_find_triangles, triangle::area, mtcube::get_point)
// in mtcube's order on a cube whose corners and values are those the kernel
// would have; it skips what contributes nothing: a cell whose 15 values all
// have the same strict sign, and within a cell the geometry of every
// tetrahedron without a triangle (mt_find_triangles writes nothing for it and
// no area is added). The additions into the area, and the floats stored, are
// therefore the kernel's own, in the same order.
//
// Memory: a few planes of (nx + 1) x (ny + 1) floats and, for the fill
// kernel, one 64-bit cursor per slot (as many as the pass's own offsets);
// never the whole grid (a 512^3 area pass runs in under 80 MB). All cores: the work of
// each phase goes to the stand-in's worker pool. When it cannot run a launch
// (counts below 1, nx*ny or the grid stride beyond a 32-bit int, no memory
// for its planes) the engine declines and the kernel runs as written.
#pragma once

#include "levelset/kelcufracls_marchingtets.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// Entry points registered for the kernels: the launch's grid, then the
// kernel's parameters. They return false to decline a launch.
bool areacount(unsigned int blocks, unsigned int threads, marchingtet_pars pars, float* partialareas);
bool tricount(unsigned int blocks, unsigned int threads, marchingtet_pars pars, int* counts);
bool meshfill(unsigned int blocks, unsigned int threads, marchingtet_pars pars, const long* offsets, float* triangles);
bool areacount_fastpower(unsigned int blocks, unsigned int threads, marchingtet_pars pars, float* partialareas);
bool tricount_fastpower(unsigned int blocks, unsigned int threads, marchingtet_pars pars, int* counts);
bool meshfill_fastpower(unsigned int blocks, unsigned int threads, marchingtet_pars pars, const long* offsets,
                        float* triangles);

// The SIMD evaluator on a list of points, on the calling thread:
// out[q] = main_function (fast_power: main_function_fastpower) at (x[q], y[q], z[q]).
// Returns the number of power-map steps it made.
long evaluate_points(const main_functionpars& fp, bool fast_power, const float* x, const float* y, const float* z,
                     float* out, long count);

// Power-map steps the engine has made in this process so far, over all
// passes and threads (for benchmarks: point-iterations per second).
long power_steps();

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
