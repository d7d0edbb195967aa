// Implementation detail of the host engine: the grid's sample points and
// their evaluation, one plane of cells at a time.
//
// The cells of plane k (fixed z index) read their 15 values from arrays of
// the plane's distinct points: the corners on the planes z = Z[k] and
// Z[k+1], the face centres on z = Z[k] and Z[k+1], the cell centres, and the
// centres of the faces normal to y and to x. The arrays of z = Z[k+1] become
// those of z = Z[k] for the next plane, so each distinct sample is evaluated
// once: about 5 evaluations a cell instead of 15. The coordinates are formed
// by the expressions of mtgetcube and mtcube::get_point (lower + (float)m * h,
// and (a + b) * 0.5 for a centre), so they are the same floats, and the lanes
// (lanes.hpp) compute the level-set function's exact operations on them.
//
// Mirror: a column of the right half whose x coordinate has the bits of the
// negated x of its mirror column (X[nx - i] and -X[i], XM[nx - 1 - i] and
// -XM[i]; checked per grid and column, since lower + m*h is not always
// symmetric to the last bit) is not evaluated: each of its samples takes the
// value of its mirror image (-x, y, z), unless the lanes' verdict says the
// two orbits may part, and then it is evaluated on its own. The value is the
// same bits either way (docs/exact_shortcuts.md).
//
// Several iteration counts: the planes may hold one set of values per count
// of the evaluator's targets, each sample's orbit read at every count
// (lanes.hpp); a sample's values for the counts lie side by side (value
// of set t at index * sets + t in every array), so that the lanes write
// them together and a cell reads them together, and
// a sample is mirrored only where its one verdict for all the counts allows
// it.
//
// Double precision: sample_planes_of<double> holds the double field's
// samples of a double grid (the lines lower + m*h and centres formed in
// double, as mtgetcube and get_point form them for mtcube_of<double>), one
// set, evaluated by the double lanes of the active instruction set
// (double_lanes.hpp; where it has none the engine declines and the kernels
// run). The mirror is the float planes' own, with the double lanes'
// verdicts: the double field's mirror is exact where they allow it
// (docs/exact_shortcuts.md).
//
// Memory: the grid lines and a few planes of (nx + 1) x (ny + 1) floats per
// set, never the whole grid. The work of an evaluation is spread over the
// stand-in's worker pool row by row, each thread on its own band of rows
// first (banded_units.hpp).
#pragma once

#include "levelset/detail/host_engine/lanes.hpp"
#include "levelset/grid.hpp"
#include "levelset/kelcufracls_function.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/point_values.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// What evaluates the level-set function at a list of points: the parameters
// and the lanes of the host math's active instruction set. Sample planes
// take mirror images' values where that is exact.
struct evaluator {
  lane_params params;
  const lane_evaluator* lanes;
};

// With the cycle skip and the mirror, as every pass runs.
evaluator make_evaluator(const main_functionpars& fp, mt_power_map map);

// The double field's: its parameters and map, for the double lanes.
struct double_evaluator {
  mt_double_functionpars fp;
  mt_power_map map;
};

// The evaluator of the samples of scalar R.
template <class R>
struct evaluator_for;
template <>
struct evaluator_for<float> {
  using type = evaluator;
};
template <>
struct evaluator_for<double> {
  using type = double_evaluator;
};
template <class R>
using evaluator_of = typename evaluator_for<R>::type;

// Whether the active instruction set has double lanes (the engine's double
// passes decline otherwise).
bool have_double_lanes();

// The pool members worth waking for a plane of `samples` samples: one per
// samples_per_member (some tens of microseconds of evaluation), at least one
// and at most the pool: a 32^3 grid's plane (about 5000 samples) wakes 5, a
// plane from about 55^3 up all 15 of this machine's. Measured on 32^3 to
// 96^3, 4096 a member left small grids slower than 1024; 256 was no faster.
constexpr long samples_per_member = 1024;
int plane_members(long samples);

// Runs body(member) once for every member of the stand-in's pool and returns
// when all have finished. Members pull their work from shared counters.
void on_every_worker(int members, void (*body)(void* context, int member), void* context);

template <class Body>
void on_every_worker(int members, Body& body) {
  on_every_worker(
      members, [](void* context, int member) { (*static_cast<Body*>(context))(member); }, &body);
}

// Adds to the engine's counters (host_engine.hpp): what a lanes_state's
// finished points cost, samples taken from their mirror images, samples a
// fill took from its count.
void add_lane_counts(const lane_counts& counts);
void add_mirrored(long samples);
void add_reused(long samples);

// The sample planes of a grid, walked in increasing k, in scalar R (float,
// or double for the double field).
template <class R>
struct sample_planes_of {
  long nx = 0, ny = 0, nz = 0;
  int sets = 1;  // value sets: the iteration counts read, interleaved
  R* storage = nullptr;
  R *X = nullptr, *XM = nullptr, *Y = nullptr, *YM = nullptr, *Z = nullptr, *ZM = nullptr;  // lines, centres
  R* corner[2] = {nullptr, nullptr};  // corners on z = Z[k] and Z[k+1]: (nx+1) x (ny+1)
  R* zface[2] = {nullptr, nullptr};   // face centres on z = Z[k] and Z[k+1]: nx x ny
  R* centre = nullptr;                // cell centres: nx x ny
  R* yface = nullptr;                 // centres of the faces normal to y: nx x (ny+1)
  R* xface = nullptr;                 // centres of the faces normal to x: (nx+1) x ny
  // The columns of a line (X: nx + 1 of them, XM: nx) that are evaluated and
  // those that take their mirror columns' values (column i: column w - 1 - i).
  struct columns {
    long* evaluated = nullptr;
    long nevaluated = 0;
    long* mirrored = nullptr;
    long nmirrored = 0;
  };
  columns x_columns;
  columns xm_columns;
  long* column_storage = nullptr;
  unsigned char* verdicts = nullptr;  // the lanes' mirror verdicts of one evaluation's arrays

  sample_planes_of() = default;
  sample_planes_of(const sample_planes_of&) = delete;
  sample_planes_of& operator=(const sample_planes_of&) = delete;
  ~sample_planes_of();

  // Takes the memory (value_sets sets of values) and forms the grid lines;
  // false when the memory cannot be had.
  bool allocate(const marchingtet_pars& pars, int value_sets = 1);

  // Evaluates what the cells of plane k read, one set per count of eval's
  // targets (as many as the sets; eval's niter alone for one set). The lower planes (z = Z[k]) are
  // evaluated too when k is the first plane of a walk; otherwise they are
  // the upper planes of plane k - 1 (next_plane()).
  void evaluate(long k, bool first, const evaluator_of<R>& eval, int members);

  // The number of samples evaluate(k, first, ...) fills.
  long samples(bool first) const;

  // After plane k's cells are done: its upper planes become the lower planes of plane k + 1.
  void next_plane();

  // Cell (i, j) of the evaluated plane k as mtgetcube and eval_function would leave it.
  // (The values of set `set`.)
  void load_cell(long i, long j, long k, mtcube_of<R>& cube, int set = 0) const;

  // The same, except that it returns false, with only the values loaded, when
  // they all have one strict sign: such a cell has no triangle
  // (mt_one_strict_sign), so its area is +0, its count 0 and its fill
  // nothing, and a walk may pass it by.
  bool load_cut_cell(long i, long j, long k, mtcube_of<R>& cube, int set = 0) const;

  // Only its corners, as mtgetcube sets them.
  void load_corners(long i, long j, long k, mtcube_of<R>& cube) const;
};

using sample_planes = sample_planes_of<float>;

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
