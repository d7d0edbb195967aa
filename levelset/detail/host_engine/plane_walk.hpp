// Implementation detail of the host engine: the one walk over the grid's
// planes of cells that every engine pass runs, and what its sinks provide.
//
// The walk owns what the passes share: the grid's 32-bit limits, the sample
// planes and their evaluator, the plane loop in increasing k, the sharing of
// each plane's work among the stand-in's workers in banded units
// (banded_units.hpp), the replay of planes a count kept (kept_cells.hpp),
// and the progress observer, which hears of every plane and may stop the
// walk there. A pass is a sink: it says how many units of work a plane has
// and what a unit does (cell_walk.cpp: the area, count and fill kernels'
// slots, whole or a part of a launch; chunk_walk.cpp: exact sums over
// several iteration counts; indexed_walk.cpp: the lattice builder's rows).
//
// Why the slots come out bit for bit as the kernels leave them. A kernel's
// thread t walks the cells t, t + S, t + 2S, ... (S = blocks x threads, the
// grid stride) and accumulates into its slot t: an area adds each cell's
// area to a float, a count adds integers, a fill writes each cell's
// triangles at its cursor. Floats and cursors depend on the order, so each
// slot must meet its cells in increasing cell index. The walk meets the
// planes in increasing k, which is increasing cell index, and finishes a
// plane (every unit) before it starts the next. Within a plane a sink cuts
// its units so that no slot is in two of them: by rows when the plane has at
// most S cells (then a slot occurs at most once in it), otherwise by ranges
// of slots, each unit walking its slots' cells in increasing order. Then no
// two workers touch one slot at a time, and which worker takes which unit
// does not show in any slot. A cell whose values all have one strict sign
// may be passed by: its area is +0, and a slot (+0 or a sum of areas, never
// -0) plus +0 keeps its bits; its count is 0 and its fill writes nothing. A
// replayed plane's units are the count's units of that plane, which held
// whole slots, so they keep the same order; consecutive planes with at
// most S cells together hold every slot at most once and are replayed as
// one batch. The other sinks need no order: the chunk's sums are exact, and
// the indexed mesh's rows go into buffers of their own and are numbered
// in row order whichever thread takes them (lattice_builder.hpp).
//
// A sink provides, for plane k of the walk (calling thread unless said):
//   bool wants(long k)                   plane k has cells for the sink
//                                        (a plane it does not want is not evaluated);
//   long begin_plane(long k, bool first) after plane k's samples are
//                                        evaluated (first: with its lower
//                                        planes): its number of units;
//   void unit(long k, long u, int member) unit u, on any worker (member: its place in the pool);
//   bool end_plane(long k)               after its units; false when the sink failed.
// A sink that replays kept planes also provides
//   long replay_units(long k), void replay_unit(long k, long u, int member), void end_replay(long k).
//
// The engine's own buffers are not util::host_array: that owner numbers its
// allocations for the tests' fault hook (util/detail/fault_injection.hpp),
// which pins the order of a pass's own buffers, while the engine allocates
// on its workers, as many times as the grid and the pool make it.
//
// A streaming writer is one more sink: end_plane runs on the calling thread
// in plane order, once every unit of the plane is done.
#pragma once

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/banded_units.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "levelset/progress.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// How a walk ended. declined: the engine cannot take the grid (no memory
// for its planes, or beyond the 32-bit limits) and nothing was done;
// stopped: the progress observer asked it to stop at a plane's end;
// failed: the sink failed.
enum class walk_end { done, declined, stopped, failed };

// The grids the engine takes: at least one cell each way and a plane of
// cells (nx * ny, the cell index within a plane) within a 32-bit int.
inline bool grid_within_limits(const marchingtet_pars& pars) {
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return false;
  return static_cast<long>(pars.nx) * static_cast<long>(pars.ny) <= INT_MAX;
}

// The launches it takes: such a grid, and a grid stride (the kernels' thread
// index) from 1 to the largest 32-bit int.
inline bool launch_within_limits(long stride, const marchingtet_pars& pars) {
  return stride >= 1 && stride <= INT_MAX && grid_within_limits(pars);
}

// The units a plane's `items` (rows or slots) are cut into, about 8 a worker
// so that the banded sharing can balance them; *size items a unit.
inline long cut_into_units(long items, int members, long* size) {
  *size = std::max(1L, items / (8L * members));
  return (items + *size - 1) / *size;
}

// A walk over samples of scalar R (float; double for the double field's chunk pass).
template <class R>
struct plane_walk_of {
  sample_planes_of<R> planes;
  evaluator_of<R> eval;
  int members = 1;      // the stand-in's pool
  long k0 = 0, k1 = 0;  // the planes walked; progress is told in cells of these planes
  bool told = true;     // whether the observer hears of this walk (a part of a launch keeps quiet)
};
using plane_walk = plane_walk_of<float>;

// Takes the planes' memory (value_sets sets of values), with eval, for the
// planes k0 <= k < k1; false (a declined walk) when the memory cannot be had.
template <class R>
bool start_walk(plane_walk_of<R>* w, const marchingtet_pars& pars, const evaluator_of<R>& eval, long k0, long k1,
                int value_sets = 1);

// Tells the observer that the planes k0 ... k_end - 1 are done; false when it asks the walk to stop.
template <class R>
bool report_planes(const plane_walk_of<R>& w, long k_end);

namespace detail {

template <class Sink>
struct plane_units {
  Sink* sink;
  long k;
  banded_units shared;

  void operator()(int member) {
    for (long u = shared.take(); u >= 0; u = shared.take()) sink->unit(k, u, member);
  }
};

// The units of the planes k ... k + n - 1 numbered one after another: those
// of plane k + p are first[p] ... first[p + 1] - 1.
template <class Sink>
struct batch_units {
  Sink* sink;
  long k;
  long n;
  const long* first;
  banded_units shared;

  void operator()(int member) {
    for (long u = shared.take(); u >= 0; u = shared.take()) {
      const long p = std::upper_bound(first, first + n + 1, u) - first - 1;
      sink->replay_unit(k + p, u - first[p], member);
    }
  }
};

}  // namespace detail

// Replays the planes w.k0 ... k_end - 1 from what the sink kept, without
// their samples, in batches of `batch` consecutive planes (at least one),
// each batch's units shared as one phase. Stopped when the observer asks.
template <class Sink>
walk_end replay_planes(plane_walk* w, Sink* sink, long k_end, long batch) {
  batch = std::max(1L, std::min(batch, k_end - w->k0));
  if (k_end <= w->k0) return walk_end::done;
  std::unique_ptr<long[]> first(new (std::nothrow) long[static_cast<size_t>(batch + 1)]);
  if (first == nullptr) return walk_end::declined;
  for (long k = w->k0; k < k_end; k += batch) {
    const long n = std::min(batch, k_end - k);
    detail::batch_units<Sink> job;
    job.sink = sink;
    job.k = k;
    job.n = n;
    job.first = first.get();
    first.get()[0] = 0;
    for (long p = 0; p < n; ++p) first.get()[p + 1] = first.get()[p] + sink->replay_units(k + p);
    job.shared.share(first.get()[n], w->members);
    on_every_worker(w->members, job);
    for (long p = 0; p < n; ++p) sink->end_replay(k + p);
    if (!report_planes(*w, k + n)) return walk_end::stopped;
  }
  return walk_end::done;
}

// The plane loop: the planes from ... w.k1 - 1 in increasing k, each
// evaluated (with its lower planes when the plane before it was not),
// shared out unit by unit, then finished by the sink.
template <class Sink, class R>
walk_end walk_planes(plane_walk_of<R>* w, Sink* sink, long from) {
  bool held = false;  // the planes hold the samples of plane k - 1
  for (long k = from; k < w->k1; ++k) {
    if (!sink->wants(k)) {
      held = false;
      continue;
    }
    const bool first = !held;
    if (held) w->planes.next_plane();
    w->planes.evaluate(k, first, w->eval, w->members);
    held = true;
    detail::plane_units<Sink> job;
    job.sink = sink;
    job.k = k;
    job.shared.share(sink->begin_plane(k, first), w->members);
    on_every_worker(w->members, job);
    if (!sink->end_plane(k)) return walk_end::failed;
    if (!report_planes(*w, k + 1)) return walk_end::stopped;
  }
  return walk_end::done;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
