// Kernels and passes of the fast power map (fast_power.hpp).
//
// The kernels are those of the standard passes with mt_eval_function_fastpower
// in place of mtcube::eval_function; the passes are the standard area and
// mesh passes run with these kernels (buffers, messages, statuses alike), so
// a program switches maps without seeing any other difference.
#include <cstdio>

#include "levelset/area_pass.hpp"
#include "levelset/detail/threadwalk.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/mesh_pass.hpp"
#include "util/defs.hpp"

namespace ruvidez {
namespace fractallevelset {

RUVIDEZ_MT_KERNEL void marchingtets_gpu_areacount_fastpower(marchingtet_pars pars, float* partialareas) {
  mt_areacount_thread(pars, partialareas, mt_fastpower_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_tricount_fastpower(marchingtet_pars pars, int* counts) {
  mt_tricount_thread(pars, counts, mt_fastpower_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_meshfill_fastpower(marchingtet_pars pars, const long* offsets,
                                                           float* triangles) {
  mt_meshfill_thread(pars, offsets, triangles, mt_fastpower_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_areacount_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                                  float* partialareas) {
  mt_areacount_range(pars, cells, partialareas, mt_fastpower_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_tricount_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                                 int* counts) {
  mt_tricount_range(pars, cells, counts, mt_fastpower_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_meshfill_fastpower_range(marchingtet_pars pars, mt_cell_range cells,
                                                                 int* remaining, long* cursors, float* triangles) {
  mt_meshfill_range(pars, cells, remaining, cursors, triangles, mt_fastpower_map());
}

float marchingtets_area_gpu_fastpower(marchingtet_pars pars) {
  float area = 0.0f;
  mt_area_pass(pars, mt_fastpower_kernels(), &area);
  return area;
}

int marchingtets_area_gpu_checked_fastpower(marchingtet_pars pars, float* area) {
  return mt_area_pass(pars, mt_fastpower_kernels(), area);
}

int marchingtets_gpu_checked_fastpower(marchingtet_pars pars, bagoftriangles* bag) {
  return mt_mesh_pass(pars, bag, mt_fastpower_kernels());
}

}  // namespace fractallevelset
}  // namespace ruvidez
