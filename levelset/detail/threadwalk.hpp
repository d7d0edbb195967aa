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
// cells (kelcufracls_kernelset.hpp). In each, thread t visits its own cells
// of the range, in increasing order, and carries its slot from the launch
// before: the running area or count, or the write position of its next
// triangle. Its cells are visited in the same order as in one launch over the
// whole grid and its running value is stored between launches exactly (a
// float, an int, a 64-bit offset), so the slots come out bit for bit the same.
#pragma once

#include "levelset/kelcufracls_grid.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "util/kelcu_cuda.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace fractallevelset {

// The level-set function as written: mtcube::eval_function.
struct mt_exact_map {
  RUVIDEZ_HD void operator()(mtcube& cube, main_functionpars& fp) const { cube.eval_function(fp); }
};

RUVIDEZ_DEVICE inline int mt_thread_number() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }

// The first cell at or after `begin` in the walk t, t + stride, ... (t, stride >= 0, stride > 0).
RUVIDEZ_HD inline long mt_first_cell_from(long t, long stride, long begin) {
  if (t >= begin) return t;
  return t + ((begin - t + stride - 1) / stride) * stride;
}

// Thread t's cells within `cells`, in increasing order.
template <class Map, class Step>
RUVIDEZ_DEVICE inline void mt_walk_thread_cells(marchingtet_pars& pars, mt_cell_range cells, Map map, Step step) {
  const int t = mt_thread_number();
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  mtcube cube;
  for (long I = mt_first_cell_from(t, stride, cells.begin); I < cells.end; I += stride) {
    mtgetcube(pars, I, cube);
    map(cube, pars.fpars);
    step(cube);
  }
}

// True when thread t has a cell in `cells`: the threads of a range launch
// without one leave their slot alone.
RUVIDEZ_DEVICE inline bool mt_thread_has_cells(mt_cell_range cells) {
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  return mt_first_cell_from(mt_thread_number(), stride, cells.begin) < cells.end;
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
  if (!mt_thread_has_cells(cells)) return;
  float area = partialareas[mt_thread_number()];
  mt_walk_thread_cells(pars, cells, map, [&](const mtcube& cube) { area = area + cube.count_triarea(); });
  partialareas[mt_thread_number()] = area;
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
  if (!mt_thread_has_cells(cells)) return;
  int count = counts[mt_thread_number()];
  mt_walk_thread_cells(pars, cells, map, [&](const mtcube& cube) { count += cube.count_triangles(); });
  counts[mt_thread_number()] = count;
}

// The thread's triangles, cell by cell, from float offsets[t] on (the whole grid).
template <class Map>
RUVIDEZ_DEVICE inline void mt_meshfill_thread(marchingtet_pars& pars, const long* offsets, float* triangles, Map map) {
  long o = offsets[mt_thread_number()];
  mt_walk_thread_cells(pars, mt_whole_grid(pars), map,
                       [&](const mtcube& cube) { cube.fill_trianglebuffer(triangles, o); });
}

// The triangles of the thread's cells in `cells`, from float cursors[t] on;
// cursors[t] then points past them, where the next range's triangles go.
template <class Map>
RUVIDEZ_DEVICE inline void mt_meshfill_range(marchingtet_pars& pars, mt_cell_range cells, long* cursors,
                                             float* triangles, Map map) {
  if (!mt_thread_has_cells(cells)) return;
  long o = cursors[mt_thread_number()];
  mt_walk_thread_cells(pars, cells, map, [&](const mtcube& cube) { cube.fill_trianglebuffer(triangles, o); });
  cursors[mt_thread_number()] = o;
}

}  // namespace fractallevelset
}  // namespace ruvidez
