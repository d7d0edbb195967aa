// The fast power map: an opt-in variant of the level-set function whose
// power-8 step needs no transcendental function, with its kernels and its
// area and mesh passes. It is never the default: main_function, the
// Hausdorff driver and the passes of kelcufracls_marchingtets.hpp keep the
// spherical-coordinate map; programs ask for this one by name.
//
// The map itself is written once, with the standard one, in
// power_map.hpp: no acos, atan2, pow, sin or cos, one division and
// one square root a step; areas typically agree with the standard map's to
// 0.01-1 %.
//
// Records and launch frame are those of the standard passes; only the
// function evaluated at the 15 cell points differs.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/kelcufracls_function.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/power_map.hpp"
#include "math/cuvec3f.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// z^8 of the fast power map for an iterate z of norm r (power_map.hpp).
RUVIDEZ_HD inline cuvec3f mt_power8_fast(const cuvec3f& z, float r) {
  cuvec3f q;
  mt_power8_fast<mt_scalar_ops>(z.x, z.y, z.z, r, &q.x, &q.y, &q.z);
  return q;
}

// main_function with the fast power map: same bailout test, same result |z| - level.
RUVIDEZ_HD inline float main_function_fastpower(cuvec3f p, main_functionpars& fp) {
  return mt_orbit_value<mt_power_map::fast>(p, fp);
}

// mtcube::eval_function with the fast power map: the 15 cell points in order.
RUVIDEZ_HD inline void mt_eval_function_fastpower(mtcube& cube, main_functionpars& fp) {
  for (int i = 0; i < 15; ++i) cube.fvals[i] = main_function_fastpower(cube.get_point(i), fp);
}

// The fast power map as a sampling map of the mesher's thread walk.
struct mt_fastpower_map {
  RUVIDEZ_HD void operator()(mtcube& cube, main_functionpars& fp) const { mt_eval_function_fastpower(cube, fp); }
};

// The kernels of the area and mesh passes with the fast power map; launch
// frame and outputs as marchingtets_gpu_areacount, _tricount and _meshfill.
RUVIDEZ_KERNEL void marchingtets_gpu_areacount_fastpower(marchingtet_pars pars, float* partialareas);
RUVIDEZ_KERNEL void marchingtets_gpu_tricount_fastpower(marchingtet_pars pars, int* counts);
RUVIDEZ_KERNEL void marchingtets_gpu_meshfill_fastpower(marchingtet_pars pars, const long* offsets, float* triangles);
// Their range forms, as marchingtets_gpu_areacount_range, _tricount_range and _meshfill_range.
RUVIDEZ_KERNEL void marchingtets_gpu_areacount_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                               float* partialareas);
RUVIDEZ_KERNEL void marchingtets_gpu_tricount_fastpower_range(marchingtet_pars pars, mt_cell_range cells, int* counts);
RUVIDEZ_KERNEL void marchingtets_gpu_meshfill_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                              int* remaining, long* cursors, float* triangles);

struct bagoftriangles;

// The area pass (marchingtets_area_gpu) with the fast power map: same
// buffers, messages and summation order.
float marchingtets_area_gpu_fastpower(marchingtet_pars pars);
int marchingtets_area_gpu_checked_fastpower(marchingtet_pars pars, float* area);

// The checked mesh pass (marchingtets_gpu_checked) with the fast power map:
// same buffers, messages, statuses and bag states.
int marchingtets_gpu_checked_fastpower(marchingtet_pars pars, bagoftriangles* bag);

}  // namespace fractallevelset
}  // namespace ruvidez
