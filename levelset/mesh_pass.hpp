// The mesh pass: the whole triangle mesh into a bag, in two kernel passes
// over the launch frame (grid.hpp): a count kernel stores each
// thread's triangle count, the host turns the counts into float offsets with
// an exclusive prefix sum and sizes the bag, and a fill kernel writes each
// thread's triangles (9 floats each) at its offset.
//
// marchingtets_gpu reports on standard output only; programs that must know
// whether the bag now holds the mesh call marchingtets_gpu_checked, which
// does the same work and says so. mt_count_tris_and_accum_offset returns -1
// instead of a total when a copy fails or a copied count is negative, which
// no kernel writes: offsets built from such counts would send the fill kernel
// past its buffer.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kernel_set.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// Kernels, launched as B blocks x 256 threads with the record by value.
// Slot t = the number of triangles of thread t's cells.
RUVIDEZ_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
// Thread t's triangles, cell by cell, from float offsets[t] on.
RUVIDEZ_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles);
// Their range forms, for a pass split over consecutive cell ranges (as
// marchingtets_gpu_areacount_range): count slot t += the triangles of thread
// t's cells in `cells`; the fill writes them from float cursors[t] on,
// at most remaining[t] of them, leaves cursors[t] past them and remaining[t]
// at what is left, and sets remaining[S] (S = cells.stride) to 1 when thread
// t's triangles do not match its count (levelset/detail/threadwalk.hpp).
// Threads without a cell there touch nothing.
RUVIDEZ_KERNEL void marchingtets_gpu_tricount_range(marchingtet_pars pars, mt_cell_range cells, int* counts);
RUVIDEZ_KERNEL void marchingtets_gpu_meshfill_range(marchingtet_pars pars, mt_cell_range cells, int* remaining,
                                                    long* cursors, float* triangles);

// Mesh pass: the whole triangle mesh into bag (count pass, host prefix sum,
// fill pass); on return the bag holds 9 floats a triangle. It is left
// untouched when the count buffers cannot be allocated.
void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag);

// Copies the per-thread counts to the host, turns them into per-thread float
// offsets (an exclusive prefix sum times 9), copies the offsets to the device
// and returns the total number of triangles (-1: see above).
long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads);

// The float offsets of n count slots: offsets[t] = 9 x (counts[0] + ... +
// counts[t - 1]), an exclusive prefix sum, 9 floats a triangle. Returns the
// total number of triangles, or -1 (offsets then incomplete) when a count
// is negative, which no kernel writes.
long mt_offsets_of_counts(const int* counts, long n, long* offsets);

// Releases the pass's five buffers in the documented order, each only when
// not null, and sets each to null.
void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets);

// CPU entry points kept for interface compatibility; they do nothing.
void marchingtets_cpu_tricount(int, int, marchingtet_pars, int*);
void marchingtets_cpu_meshfill(int, int, marchingtet_pars, float*);
void marchingtets_cpu_areacount(int, int, marchingtet_pars, float*);
void marchingtets_cpu(marchingtet_pars, bagoftriangles*, int);

// Self-check: meshes the fractal on 125^3 cells, times both passes and writes "./testout2.stl".
void test_marchingtets();

// The bag counts its floats in a 32-bit int, 9 a triangle: (2^31 - 1) / 9.
constexpr long mt_max_bag_triangles = 238609294L;

// True when a mesh of `triangles` triangles fits in a bag.
inline bool mt_mesh_fits_bag(long triangles) { return triangles >= 0 && triangles <= mt_max_bag_triangles; }

// The mesh pass. Returns kelcu_success when the bag holds the complete mesh.
// Otherwise it has printed one line saying what failed and returns
// kelcu_failure, with every buffer of the pass released and the bag
//   - unchanged, when the GPU cannot run the kernels (util/gpu_state.hpp),
//     the grid is too large, a count, offset or triangle buffer (or the bag's
//     new storage) cannot be allocated, the count or the fill kernel failed,
//     the counts or offsets could not be copied, or the mesh holds more than
//     mt_max_bag_triangles triangles;
//   - empty, when the triangles could not be copied back.
// When the progress observer (progress.hpp) asks to stop, it
// returns mt_cancelled with the bag empty, without a line.
int marchingtets_gpu_checked(marchingtet_pars pars, bagoftriangles* bag);

// The same pass with another kernel set (the fast power map's, fast_power.hpp).
int mt_mesh_pass(marchingtet_pars pars, bagoftriangles* bag, const mt_kernel_set& kernels);

}  // namespace fractallevelset
}  // namespace ruvidez
