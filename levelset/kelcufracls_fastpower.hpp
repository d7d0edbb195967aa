// The fast power map: an opt-in variant of the level-set function whose
// power-8 step needs no transcendental function, with its kernels and its
// area and mesh passes. It is never the default: main_function, the
// Hausdorff driver and the passes of kelcufracls_marchingtets.hpp keep the
// spherical-coordinate map; programs ask for this one by name.
//
// The step: with rho_xz^2 = x^2 + z^2, r^8 (cos 8theta + i sin 8theta) =
// (y + i rho_xz)^8 and cos 8phi + i sin 8phi = ((z + i x) / rho_xz)^8, each
// power taken by repeated complex squaring, the second from the square
// ((z^2 - x^2) + 2xz i) / rho_xz^2, so that the azimuth needs no square root.
// Where rho_xz^2 is 0 or below the smallest normal float (the y axis, up to
// iterates whose x and z are too small to matter next to the sample point)
// the azimuth is 0, as atan2(0, 0) gives it; at the origin (and on a NaN
// iterate) the polar angle is undefined and the iterate becomes NaN, as with
// the standard map. One division and one square root a step. The values
// differ from the standard map's by rounding, which the fractal amplifies:
// areas typically agree to 0.01-1 %.
//
// Records and launch frame are those of the standard passes; only the
// function evaluated at the 15 cell points differs.
#pragma once

#include <cmath>

#include "levelset/kelcufracls_function.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "math/cuvec3f.hpp"
#include "util/kelcu_hostdevice.hpp"

namespace ruvidez {
namespace fractallevelset {

// z^8 in the power-8 map's angles, for an iterate z of norm r.
RUVIDEZ_HD inline cuvec3f mt_power8_fast(const cuvec3f& z, float r) {
  if (!(r > 0.0f)) {
    const float n = __builtin_nanf("");
    return cuvec3f(n, n, n);
  }
  const float xx = z.x * z.x;
  const float zz = z.z * z.z;
  const float rho2 = xx + zz;  // rho_xz^2
  float cr = 1.0f;             // cos 2phi
  float ci = 0.0f;             // sin 2phi
  if (rho2 >= 0x1p-126f) {
    const float inv = 1.0f / rho2;
    cr = (zz - xx) * inv;
    ci = ((2.0f * z.z) * z.x) * inv;
  }
  float ar = z.y;
  float ai = ::sqrtf(rho2);
  for (int k = 0; k < 3; ++k) {
    const float t = ar * ar - ai * ai;
    ai = (2.0f * ar) * ai;
    ar = t;
  }
  for (int k = 0; k < 2; ++k) {
    const float t = cr * cr - ci * ci;
    ci = (2.0f * cr) * ci;
    cr = t;
  }
  return cuvec3f(ai * ci, ar, ai * cr);
}

// main_function with the fast power map: same bailout test, same result |z| - level.
RUVIDEZ_HD inline float main_function_fastpower(cuvec3f p, main_functionpars& fp) {
  cuvec3f z = p;
  for (int s = 0; s < fp.niter; ++s) {
    const float r = cuvec3f_norm(z);
    if (r > fp.bailout) break;
    z = mt_power8_fast(z, r) + p;
  }
  return cuvec3f_norm(z) - fp.level;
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
