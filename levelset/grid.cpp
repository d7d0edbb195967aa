// The launch frame of the mesher's kernels (grid.hpp).
#include "levelset/grid.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

#include "util/messages.hpp"

namespace ruvidez {
namespace fractallevelset {

// Decides whether a grid can be run and how many threads its launch gets.
// mt_launch_shape_or_report is the gate: it asks mt_surface_refusal, which tests the function's
// parameters, the corner order, the cell sizes and the corner bound in turn, and only then has
// mt_launch_shape_for fill the shape. The shape is written after both 32-bit tests pass; 32^3
// cells give (128 + 1)/16 + 1 = 9 blocks, so 2304 threads.
bool mt_launch_shape_for(const marchingtet_pars& pars, mt_launch_shape* shape) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  // mtgetcube multiplies nx by ny in int, so a plane that fits only in 64 bits would overflow
  // there.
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
  // n is tested before anything divides by it; a NaN or infinite corner also stops here.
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

const char* mt_function_refusal(const main_functionpars& fp) {
  if (fp.niter < 0) return "the iteration count must be 0 or more";
  if (!std::isfinite(fp.level)) return "the level must be finite";
  if (!std::isfinite(fp.bailout)) return "the bailout radius must be finite";
  // At 200 the eighth power is 2.56e18 and its square about 6.6e36, under the float maximum of
  // about 3.4e38. A NaN would pass this comparison, so the finiteness test must come first.
  if (fp.bailout > mt_max_bailout) {
    return "the bailout radius must be at most 200: beyond it the eighth power of an iterate inside the radius "
           "overflows single precision";
  }
  return nullptr;
}

namespace {

bool within_corner_bound(const cuvec3f& c) {
  return std::fabs(c.x) <= mt_max_corner && std::fabs(c.y) <= mt_max_corner && std::fabs(c.z) <= mt_max_corner;
}

}  // namespace

const char* mt_surface_refusal(const marchingtet_pars& pars) {
  if (const char* why = mt_function_refusal(pars.fpars)) return why;
  const cuvec3f& a = pars.lowercorner;
  const cuvec3f& b = pars.uppercorner;
  // The negated form also refuses a NaN coordinate, for which every < is false.
  if (!(a.x < b.x && a.y < b.y && a.z < b.z)) return "the lower corner must lie below the upper corner on every axis";
  if (!mt_box_is_finite(pars))
    return "the box is too large for single precision: its cell size (or its square) overflows";
  if (!within_corner_bound(a) || !within_corner_bound(b)) {
    return "the box is too large for single precision: every corner coordinate must lie within +-2^29 "
           "(about 5.4e8)";
  }
  return nullptr;
}

bool mt_launch_shape_or_report(const marchingtet_pars& pars, const char* pass, mt_launch_shape* shape) {
  // Refusing first means that counts below 1 never reach the shape arithmetic.
  if (const char* why = mt_surface_refusal(pars)) {
    util::print_message("%s error: %s\n", pass, why);
    return false;
  }
  if (mt_launch_shape_for(pars, shape)) return true;
  util::print_message(
      "%s error: grid of %d x %d x %d cells is too large (thread count or nx*ny exceeds a 32-bit int)\n", pass, pars.nx,
      pars.ny, pars.nz);
  return false;
}

}  // namespace fractallevelset
}  // namespace ruvidez
