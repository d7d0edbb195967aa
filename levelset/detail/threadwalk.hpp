// Implementation detail of the mesher's kernels: one GPU thread's walk over its cells.
//
// Thread t of the launch frame visits the cells t, t + stride, t + 2*stride,
// ... below T = nx*ny*nz, in increasing order; for each it sets the cube's
// corners (mtgetcube), samples the level-set function with the given map
// and hands the cube to the kernel's step. The area, count and fill kernels
// (and those of the fast power map) differ only in their map and step, so the
// walk - and with it the order of every sum and every triangle - is written once.
//
// A pass may cover the grid in several launches over consecutive ranges of
// cells (kernel_set.hpp). In each, thread t visits its own cells
// of the range, in increasing order, and carries its slot from the launch
// before: the running area or count, or the write position of its next
// triangle. Its cells are visited in the same order as in one launch over the
// whole grid and its running value is stored between launches exactly (a
// float, an int, a 64-bit offset), so the slots come out bit for bit the same.
//
// A range launch starts only the threads the range needs. The range names
// the frame's stride S (mt_cell_range::stride); its launched thread u is
// frame thread t = (begin + u) mod S, whose first cell in the range is
// begin + u. So a range of n < S cells runs n threads, each with one cell,
// and a range of S cells or more runs S threads, each with its cells t +
// m*S of the range: every frame thread meets its cells as in one launch.
//
// The fill writes at most the triangles its count found: thread t's slot of
// `remaining` holds how many it may still write, and a thread that meets
// more, or ends its walk with fewer, sets the mismatch word remaining[S].
// On a GPU the count and the fill kernels evaluate the field each on its
// own, so a difference in their machine code would otherwise write past
// the thread's part of the buffer, into the next thread's triangles or
// beyond the buffer.
#pragma once

#include <type_traits>

#include "levelset/grid.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/point_values.hpp"
#include "util/gpu_runtime.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// The level-set function as written: mtcube::eval_function.
struct mt_exact_map {
  RUVIDEZ_HD void operator()(mtcube& cube, main_functionpars& fp) const { cube.eval_function(fp); }
};

// The cell a sampling map fills: Map::cube where the map names one, else mtcube.
template <class Map, class = void>
struct mt_cube_of_map {
  using type = mtcube;
};
template <class Map>
struct mt_cube_of_map<Map, std::void_t<typename Map::cube>> {
  using type = typename Map::cube;
};

// The double field's sampling: the 15 points of a double cell in order, each
// valued as mt_evaluate_points_double values it (mt_double_value), with
// fp's level and bailout radius widened to double.
template <mt_power_map Map>
struct mt_double_map {
  using cube = mtcube_of<double>;
  RUVIDEZ_HD void operator()(mtcube_of<double>& cube, main_functionpars& fp) const {
    const mt_double_functionpars wide = {fp.niter, static_cast<double>(fp.level), static_cast<double>(fp.bailout)};
    for (int i = 0; i < 15; ++i) {
      const cuvec3 p = cube.get_point(i);
      cube.fvals[i] = mt_double_value<Map>(p.x, p.y, p.z, wide);
    }
  }
};

RUVIDEZ_DEVICE inline int mt_thread_number() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }

// One launched thread's part of a range launch (see above): its frame
// thread's slot, its first cell of the range and the frame's stride. A
// launched thread beyond the range's needs has first >= end and no slot.
struct mt_range_walker {
  long slot;
  long first;
  long stride;
  long end;
  RUVIDEZ_HD bool active() const { return first < end; }
};

RUVIDEZ_DEVICE inline mt_range_walker mt_walker_of(mt_cell_range cells) {
  const long launched = static_cast<long>(blockDim.x) * static_cast<long>(gridDim.x);
  const long stride = cells.stride > 0 ? cells.stride : launched;
  const long u = static_cast<long>(blockIdx.x) * static_cast<long>(blockDim.x) + static_cast<long>(threadIdx.x);
  if (u >= stride) return {-1, cells.end, stride, cells.end};
  return {(cells.begin + u) % stride, cells.begin + u, stride, cells.end};
}

// The walker's cells, in increasing order; returns the first of its cells
// after the range (at or past the grid's end once the walk is complete).
template <class Map, class Step>
RUVIDEZ_DEVICE inline long mt_walk_cells(marchingtet_pars& pars, const mt_range_walker& w, Map map, Step step) {
  typename mt_cube_of_map<Map>::type cube;
  long I = w.first;
  for (; I < w.end; I += w.stride) {
    mtgetcube(pars, I, cube);
    map(cube, pars.fpars);
    step(cube);
  }
  return I;
}

// Thread t's cells within `cells` of a launch over the whole frame, in increasing order.
template <class Map, class Step>
RUVIDEZ_DEVICE inline void mt_walk_thread_cells(marchingtet_pars& pars, mt_cell_range cells, Map map, Step step) {
  cells.stride = 0;
  mt_walk_cells(pars, mt_walker_of(cells), map, step);
}

// Slot t = the summed triangle area of the thread's cells (the whole grid).
template <class Map>
RUVIDEZ_DEVICE inline void mt_areacount_thread(marchingtet_pars& pars, float* partialareas, Map map) {
  float area = 0.0f;
  mt_walk_thread_cells(pars, mt_whole_grid(pars), map, [&](const mtcube& cube) { area = area + cube.count_triarea(); });
  partialareas[mt_thread_number()] = area;
}

// Slot t += the areas of the thread's cells in `cells`, added in cell order.
template <class Map>
RUVIDEZ_DEVICE inline void mt_areacount_range(marchingtet_pars& pars, mt_cell_range cells, float* partialareas,
                                              Map map) {
  const mt_range_walker w = mt_walker_of(cells);
  if (!w.active()) return;
  float area = partialareas[w.slot];
  mt_walk_cells(pars, w, map, [&](const mtcube& cube) { area = area + cube.count_triarea(); });
  partialareas[w.slot] = area;
}

// Slot t = the number of triangles of the thread's cells (the whole grid).
template <class Map>
RUVIDEZ_DEVICE inline void mt_tricount_thread(marchingtet_pars& pars, int* counts, Map map) {
  int count = 0;
  mt_walk_thread_cells(pars, mt_whole_grid(pars), map, [&](const mtcube& cube) { count += cube.count_triangles(); });
  counts[mt_thread_number()] = count;
}

// Slot t += the number of triangles of the thread's cells in `cells`.
template <class Map>
RUVIDEZ_DEVICE inline void mt_tricount_range(marchingtet_pars& pars, mt_cell_range cells, int* counts, Map map) {
  const mt_range_walker w = mt_walker_of(cells);
  if (!w.active()) return;
  int count = counts[w.slot];
  mt_walk_cells(pars, w, map, [&](const mtcube& cube) { count += cube.count_triangles(); });
  counts[w.slot] = count;
}

// The thread's triangles, cell by cell, from float offsets[t] on (the whole grid).
template <class Map>
RUVIDEZ_DEVICE inline void mt_meshfill_thread(marchingtet_pars& pars, const long* offsets, float* triangles, Map map) {
  long o = offsets[mt_thread_number()];
  mt_walk_thread_cells(pars, mt_whole_grid(pars), map,
                       [&](const mtcube& cube) { cube.fill_trianglebuffer(triangles, o); });
}

// The triangles of the thread's cells in `cells`, from float cursors[t] on,
// at most remaining[t] of them; cursors[t] then points past them, where the
// next range's triangles go, and remaining[t] counts what is left. A thread
// that meets more triangles than remain, or ends its walk with some left,
// sets remaining[S] to 1 (S the frame's stride).
template <class Map>
RUVIDEZ_DEVICE inline void mt_meshfill_range(marchingtet_pars& pars, mt_cell_range cells, int* remaining, long* cursors,
                                             float* triangles, Map map) {
  const mt_range_walker w = mt_walker_of(cells);
  if (!w.active()) return;
  long o = cursors[w.slot];
  int room = remaining[w.slot];
  bool fits = true;
  const long next = mt_walk_cells(pars, w, map, [&](const mtcube& cube) {
    if (fits) fits = cube.fill_trianglebuffer(triangles, o, room);
  });
  cursors[w.slot] = o;
  remaining[w.slot] = room;
  if (!fits || (next >= mt_whole_grid(pars).end && room != 0)) remaining[w.stride] = 1;
}

}  // namespace fractallevelset
}  // namespace ruvidez
