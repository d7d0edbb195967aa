// Implementation detail of the mesher's kernels: one GPU thread's walk over its cells.
//
// Thread t of the launch frame visits the cells t, t + stride, t + 2*stride,
// ... below T = nx*ny*nz, in increasing order; for each it sets the cube's
// corners (mtgetcube), samples the level-set function with the given map
// and hands the cube to the kernel's step. The area, count and fill kernels
// (and those of the fast power map) differ only in their map and step, so the
// walk - and with it the order of every sum and every triangle - is written once.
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

template <class Map, class Step>
RUVIDEZ_DEVICE inline void mt_walk_thread_cells(marchingtet_pars& pars, Map map, Step step) {
  const int t = mt_thread_number();
  const int stride = static_cast<int>(blockDim.x * gridDim.x);
  const long cells = static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz);
  mtcube cube;
  for (long I = t; I < cells; I += stride) {
    mtgetcube(pars, I, cube);
    map(cube, pars.fpars);
    step(cube);
  }
}

// Slot t = the summed triangle area of the thread's cells.
template <class Map>
RUVIDEZ_DEVICE inline void mt_areacount_thread(marchingtet_pars& pars, float* partialareas, Map map) {
  float area = 0.0f;
  mt_walk_thread_cells(pars, map, [&](const mtcube& cube) { area = area + cube.count_triarea(); });
  partialareas[mt_thread_number()] = area;
}

// Slot t = the number of triangles of the thread's cells.
template <class Map>
RUVIDEZ_DEVICE inline void mt_tricount_thread(marchingtet_pars& pars, int* counts, Map map) {
  int count = 0;
  mt_walk_thread_cells(pars, map, [&](const mtcube& cube) { count += cube.count_triangles(); });
  counts[mt_thread_number()] = count;
}

// The thread's triangles, cell by cell, from float offsets[t] on.
template <class Map>
RUVIDEZ_DEVICE inline void mt_meshfill_thread(marchingtet_pars& pars, const long* offsets, float* triangles, Map map) {
  long o = offsets[mt_thread_number()];
  mt_walk_thread_cells(pars, map, [&](const mtcube& cube) { cube.fill_trianglebuffer(triangles, o); });
}

}  // namespace fractallevelset
}  // namespace ruvidez
