// Grid parameters, cell addressing and the GPU passes of the mesher.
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
#include "util/kelcu_hostdevice.hpp"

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
RUVIDEZ_HD inline void mtgetcube(const marchingtet_pars& pars, long I, mtcube& cube) {
  const long i = I % pars.nx;
  const long j = (I / pars.nx) % pars.ny;
  const long plane = static_cast<long>(pars.nx * pars.ny);
  const long k = (I / plane) % pars.nz;
  const float hx = (pars.uppercorner.x - pars.lowercorner.x) / static_cast<float>(pars.nx);
  const float hy = (pars.uppercorner.y - pars.lowercorner.y) / static_cast<float>(pars.ny);
  const float hz = (pars.uppercorner.z - pars.lowercorner.z) / static_cast<float>(pars.nz);
  const int ii = static_cast<int>(i);
  const int jj = static_cast<int>(j);
  const int kk = static_cast<int>(k);
  const cuvec3f c0(pars.lowercorner.x + static_cast<float>(ii) * hx, pars.lowercorner.y + static_cast<float>(jj) * hy,
                   pars.lowercorner.z + static_cast<float>(kk) * hz);
  const cuvec3f c1(pars.lowercorner.x + static_cast<float>(ii + 1) * hx,
                   pars.lowercorner.y + static_cast<float>(jj + 1) * hy,
                   pars.lowercorner.z + static_cast<float>(kk + 1) * hz);
  cube.corner0 = c0;
  cube.corner1 = c1;
}

// The launch frame of one run.
struct mt_launch_shape {
  long cells;    // T = nx*ny*nz, 64-bit
  int nblocks;   // B
  int nthreads;  // threads a block: 256
  int total;     // n = B*256 per-thread slots
};

constexpr int mt_threads_per_block = 256;

// Fills the launch frame for pars. Returns false, leaving shape untouched,
// when the thread count or nx*ny does not fit in a 32-bit int.
bool mt_launch_shape_for(const marchingtet_pars& pars, mt_launch_shape* shape);

// As mt_launch_shape_for, but prints "<pass> error: ..." (one line) on a grid that is too large.
bool mt_launch_shape_or_report(const marchingtet_pars& pars, const char* pass, mt_launch_shape* shape);

// Kernels, each launched as B blocks x 256 threads with the record by value.
RUVIDEZ_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* partialareas);
RUVIDEZ_KERNEL void marchingtets_gpu_debug(marchingtet_pars pars, float* debugbuffer);
RUVIDEZ_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
RUVIDEZ_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles);

// Area pass: the summed area of every triangle of the mesh, per-thread sums
// added on the host in thread order in single precision. Returns 0 when its
// buffers cannot be allocated or the grid is too large.
float marchingtets_area_gpu(marchingtet_pars pars);

// The area pass with a status: kelcu_success when *area is the whole mesh's
// area; kelcu_failure (after its one-line message) when the grid is refused,
// a buffer cannot be allocated (*area is then 0), or the kernel or the copy
// back failed (*area is then whatever was summed).
int marchingtets_area_gpu_checked(marchingtet_pars pars, float* area);

// The same pass with another area kernel over the same launch frame (the
// fast power map uses it).
using mt_area_kernel = void (*)(marchingtet_pars, float*);
int mt_area_pass(marchingtet_pars pars, mt_area_kernel kernel, float* area);
void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas);

// Copies nblocks*nthreads floats of a debug buffer to the host and prints them.
void mt_debug1(float* hostbuffer, float* devbuffer, int nblocks, int nthreads);

struct bagoftriangles;

// Mesh pass: the whole triangle mesh into bag (count pass, host prefix sum, fill pass).
void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag);
long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads);
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets);

// CPU entry points kept for interface compatibility; they do nothing.
void marchingtets_cpu_tricount(int, int, marchingtet_pars, int*);
void marchingtets_cpu_meshfill(int, int, marchingtet_pars, float*);
void marchingtets_cpu_areacount(int, int, marchingtet_pars, float*);
void marchingtets_cpu(marchingtet_pars, bagoftriangles*, int);

// Self-check: meshes the fractal on 125^3 cells, times both passes and writes "./testout2.stl".
void test_marchingtets();

// The Hausdorff experiment: areas for 4 iteration counts x grids 32^3 ... 512^3.
void hausdorff_test();
void hausdorff_test1a(int niter, int N, float& elapsed, float& area, float& scaledarea);

// The table loop of hausdorff_test with the single run passed in (hausdorff_test
// passes hausdorff_test1a); lets the table's order and format be checked cheaply.
using hausdorff_run = void (*)(int niter, int N, float& elapsed, float& area, float& scaledarea);
void hausdorff_table(hausdorff_run run);

}  // namespace fractallevelset
}  // namespace ruvidez
