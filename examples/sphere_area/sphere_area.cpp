// sphere_area: meshes the unit sphere with the ruvidez mesh pass and prints
// the triangle count and the mesh's area.
//
// With no iterations the level-set function is |p| - level, so level 1.0
// gives the sphere of radius 1, whose area is 4 pi. The exit status is 1 when
// the pass fails or the area is more than 1% off, so the program doubles as a
// check that an installed library works.
#include <cmath>
#include <cstdio>
#include <string>

#include "levelset/mesh_pass.hpp"
#include "math/kelcumath.hpp"
#include "util/defs.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"

int main() {
  namespace fls = ruvidez::fractallevelset;
  // Why the kernels cannot run, in one line (no device, a driver too old, no code for the GPU), or empty.
  const std::string unusable = ruvidez::gpu_unusable_reason();
  if (!unusable.empty()) {
    std::fprintf(stderr, "sphere_area: %s\n", unusable.c_str());
    return 1;
  }
  const int n = 64;
  fls::marchingtet_pars pars;
  pars.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
  pars.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
  pars.nx = n;
  pars.ny = n;
  pars.nz = n;
  pars.fpars.niter = 0;
  pars.fpars.level = 1.0f;
  pars.fpars.bailout = 10.0f;

  fls::bagoftriangles bag;
  if (fls::marchingtets_gpu_checked(pars, &bag) != ruvidez::kelcu_success) return 1;
  double area = 0.0;
  for (int i = 0; i < bag.triangle_count(); ++i) area += fls::bag_triangle(bag, i).area();

  const double exact = 4.0 * ruvidez::pi;
  const double relative = std::fabs(area - exact) / exact;
  std::printf("unit sphere on %d^3 cells: %d triangles, area %.6g (4 pi = %.6g, off by %.3f%%)\n", n,
              bag.triangle_count(), area, exact, 100.0 * relative);
  return relative <= 0.01 ? 0 : 1;
}
