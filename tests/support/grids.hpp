// Grid records for the mesher's tests: a box, its cell counts and the
// level-set parameters in one call (bailout 10, as the driver uses), and the
// experiment's own box.
#pragma once

#include "levelset/kelcufracls_marchingtets.hpp"

namespace ruvidez_test {

inline ruvidez::fractallevelset::marchingtet_pars grid(ruvidez::cuvec3f lo, ruvidez::cuvec3f hi, int nx, int ny, int nz,
                                                       int niter = 8, float level = 2.0f) {
  ruvidez::fractallevelset::marchingtet_pars p;
  p.lowercorner = lo;
  p.uppercorner = hi;
  p.nx = nx;
  p.ny = ny;
  p.nz = nz;
  p.fpars = {niter, level, 10.0f};
  return p;
}

// The Hausdorff experiment's box [-1.2, 1.2]^3 (level 2: the fractal; level 1
// with no iteration: the sphere of radius 1).
inline ruvidez::fractallevelset::marchingtet_pars experiment_grid(int nx, int ny, int nz, int niter = 8,
                                                                  float level = 2.0f) {
  return grid(ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f), ruvidez::cuvec3f(1.2f, 1.2f, 1.2f), nx, ny, nz, niter, level);
}

}  // namespace ruvidez_test
