// The launch frame of the mesher's kernels (kelcufracls_grid.hpp).
#include "levelset/kelcufracls_grid.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

#include "util/messages.hpp"

namespace ruvidez {
namespace fractallevelset {

bool mt_launch_shape_for(const marchingtet_pars& pars, mt_launch_shape* shape) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  if (plane > INT_MAX || plane < INT_MIN) return false;
  const long cells = plane * static_cast<long>(pars.nz);
  const long quotient = ((cells / 256) + 1) / 16;
  if (quotient + 1 > INT_MAX / mt_threads_per_block) return false;
  shape->cells = cells;
  shape->nblocks = static_cast<int>(quotient) + 1;
  shape->nthreads = mt_threads_per_block;
  shape->total = shape->nblocks * mt_threads_per_block;
  return true;
}

namespace {

bool axis_is_finite(float lower, float upper, int n) {
  if (!std::isfinite(lower) || !std::isfinite(upper) || n < 1) return false;
  const float h = (upper - lower) / static_cast<float>(n);
  // The square with room to spare: a triangle's normal and area come from the
  // cross product of two of its edges, whose squared length sums such squares.
  return std::isfinite(h) && std::isfinite((h * h) * 64.0f) && std::isfinite(lower + static_cast<float>(n) * h);
}

}  // namespace

bool mt_box_is_finite(const marchingtet_pars& pars) {
  return axis_is_finite(pars.lowercorner.x, pars.uppercorner.x, pars.nx) &&
         axis_is_finite(pars.lowercorner.y, pars.uppercorner.y, pars.ny) &&
         axis_is_finite(pars.lowercorner.z, pars.uppercorner.z, pars.nz);
}

bool mt_launch_shape_or_report(const marchingtet_pars& pars, const char* pass, mt_launch_shape* shape) {
  if (mt_launch_shape_for(pars, shape)) return true;
  util::print_message(
      "%s error: grid of %d x %d x %d cells is too large (thread count or nx*ny exceeds a 32-bit int)\n", pass, pars.nx,
      pars.ny, pars.nz);
  return false;
}

}  // namespace fractallevelset
}  // namespace ruvidez
