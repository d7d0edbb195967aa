// Grid parameters, cell addressing and the launch frame of the mesher's kernels.
//
// A run covers the box [lowercorner, uppercorner] with nx x ny x nz cells,
// numbered I = i + nx*(j + ny*k) (x fastest). Every kernel of the mesher uses
// one launch frame: T = nx*ny*nz cells, 256 threads a block,
// B = ((T/256) + 1)/16 + 1 blocks (about 16 cells a thread), and each thread
// t walks the cells t, t + stride, ... in increasing order. Per-thread
// results go to slot t and are combined on the host, so no kernel needs
// atomics, shared memory or barriers. The thread count B*256 and nx*ny must
// fit in a 32-bit int; larger grids are refused with a message.
#pragma once

#include "levelset/kelcufracls_function.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "math/cuvec3f.hpp"
#include "math/unfused.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

struct marchingtet_pars {
  cuvec3f lowercorner;
  cuvec3f uppercorner;
  int nx;
  int ny;
  int nz;
  main_functionpars fpars;

  // The corners start at (0, 0, 0); the counts and fpars are left for the caller to set.
  RUVIDEZ_HD marchingtet_pars() {}
};

// Writes the two corners of cell I into cube (nothing else). A shared grid
// coordinate is always lower + m*h with the same integer m, so neighbouring
// cells agree bit for bit on their common corners.
template <class R>
RUVIDEZ_HD inline void mtgetcube(const marchingtet_pars& pars, long I, mtcube_of<R>& cube) {
  const long i = I % pars.nx;
  const long j = (I / pars.nx) % pars.ny;
  const long plane = static_cast<long>(pars.nx * pars.ny);
  const long k = (I / plane) % pars.nz;
  // The box's corners are floats; a double cell takes them exactly and
  // forms its sizes and lines in double.
  const R lx = static_cast<R>(pars.lowercorner.x);
  const R ly = static_cast<R>(pars.lowercorner.y);
  const R lz = static_cast<R>(pars.lowercorner.z);
  const R hx = (static_cast<R>(pars.uppercorner.x) - lx) / static_cast<R>(pars.nx);
  const R hy = (static_cast<R>(pars.uppercorner.y) - ly) / static_cast<R>(pars.ny);
  const R hz = (static_cast<R>(pars.uppercorner.z) - lz) / static_cast<R>(pars.nz);
  const int ii = static_cast<int>(i);
  const int jj = static_cast<int>(j);
  const int kk = static_cast<int>(k);
  // lower + m*h, rounded after the product and after the sum on the device
  // too, so that kernels and host code put every corner at the same bits.
  const auto at = [](R lower, int m, R h) { return unfused::add(lower, unfused::mul(static_cast<R>(m), h)); };
  using vec = typename mtcube_of<R>::vec;
  const vec c0(at(lx, ii, hx), at(ly, jj, hy), at(lz, kk, hz));
  const vec c1(at(lx, ii + 1, hx), at(ly, jj + 1, hy), at(lz, kk + 1, hz));
  cube.corner0 = c0;
  cube.corner1 = c1;
}

// Cells [begin, end) of a grid, by linear index: the part of every thread's
// walk that one launch covers. stride: the threads of the launch frame whose
// walks the range continues, when a launch starts only those the range
// needs (levelset/detail/threadwalk.hpp); 0: the launch is the whole frame.
struct mt_cell_range {
  long begin;
  long end;
  long stride = 0;
};

// All T = nx*ny*nz cells.
RUVIDEZ_HD inline mt_cell_range mt_whole_grid(const marchingtet_pars& pars) {
  return {0, static_cast<long>(pars.nx) * static_cast<long>(pars.ny) * static_cast<long>(pars.nz)};
}

// The launch frame of one run.
struct mt_launch_shape {
  long cells;    // T = nx*ny*nz, 64-bit
  int nblocks;   // B
  int nthreads;  // threads a block: 256
  int total;     // n = B*256 per-thread slots
};

constexpr int mt_threads_per_block = 256;

// The definition of a kernel that is only ever launched with
// mt_threads_per_block threads a block (the mesher's, the plane sampling's,
// the field at a list of points'). It is compiled for blocks of that size
// and no more, with room for at least two of them on a multiprocessor
// (__launch_bounds__(256, 2)): ptxas then keeps each thread within 128
// registers, so a launch of it is never refused for its registers. (With
// the block size alone, ptxas aims at more blocks and caps these kernels at
// 64 registers, spilling; at 2 none spills: tools/gpu/kernel_resources.)
#if defined(__CUDACC__)
#define RUVIDEZ_MT_KERNEL __global__ __launch_bounds__(256, 2)
#else
#define RUVIDEZ_MT_KERNEL
#endif
static_assert(mt_threads_per_block == 256, "RUVIDEZ_MT_KERNEL's bound is the mesher's block size");

// Fills the launch frame for pars. Returns false, leaving shape untouched,
// when the thread count or nx*ny does not fit in a 32-bit int.
bool mt_launch_shape_for(const marchingtet_pars& pars, mt_launch_shape* shape);

// True when the box of pars can be measured in floats: its corners, its cell
// sizes, every grid line (lower + m*h, as mtgetcube forms it) and, with room
// to spare, the square of every cell size are finite. A box of +-3e38 is not: its cell size
// overflows, and so would its cut points, normals and areas.
bool mt_box_is_finite(const marchingtet_pars& pars);

// The bounds within which floats carry the level-set function and the mesh
// without overflow (docs/parameter_bounds.md gives the argument):
//   - the bailout radius is at most mt_max_bailout. An iterate that passes the
//     bailout test has norm r <= bailout and is stepped once more; its eighth
//     power, plus the sample point, must have a finite squared norm. That fails
//     from r = 256 = 2^8 on, whose eighth power squared is 2^128 (inf, then
//     NaN cut points); 200 leaves room for rounding and for the sample point.
//     Any bailout below it (0 and negative ones included: the orbit then stops
//     at the sample point) is safe;
//   - every corner coordinate lies within +-mt_max_corner, so that a cell is
//     at most 2^30 on a side: a triangle's area is the norm of the cross
//     product of two edges, whose squared components reach 4 h^4 each,
//     which overflows from h = 2^31 on. Sample points, cut points, areas and
//     their sums then stay finite on any grid the passes accept;
//   - the level is finite: every value is an iterate's norm minus the level,
//     and with the norm bounded as above that difference is finite (or NaN at
//     an orbit through the origin, which the extraction classes as 0).
constexpr float mt_max_bailout = 200.0f;
constexpr float mt_max_corner = 0x1p29f;  // 536870912, about 5.4e8

// Why floats cannot carry the level-set function with fp: one line (a
// static text), or nullptr when they can. niter must be 0 or more.
const char* mt_function_refusal(const main_functionpars& fp);

// Why pars cannot be meshed: mt_function_refusal of its function, a corner
// that is not below the other on some axis, a box that is not finite on
// pars's grid (mt_box_is_finite) or reaches past mt_max_corner; nullptr when
// it can. The passes refuse what this refuses; the tools and the Python
// module ask it before they start.
const char* mt_surface_refusal(const marchingtet_pars& pars);

// As mt_launch_shape_for, but prints "<pass> error: ..." (one line) on a
// grid that is too large, or on parameters mt_surface_refusal refuses.
bool mt_launch_shape_or_report(const marchingtet_pars& pars, const char* pass, mt_launch_shape* shape);

}  // namespace fractallevelset
}  // namespace ruvidez
