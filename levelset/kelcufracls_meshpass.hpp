// The mesh pass with a status, and the limit of a mesh that fits in a bag.
//
// marchingtets_gpu (declared with the other passes in
// kelcufracls_marchingtets.hpp) reports on standard output only; programs
// that must know whether the bag now holds the mesh call
// marchingtets_gpu_checked, which does the same work and says so.
//
// mt_count_tris_and_accum_offset (declared there too) returns -1 instead of
// a total when a copy fails or a copied count is negative, which no kernel
// writes: offsets built from such counts would send the fill kernel past
// its buffer.
#pragma once

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"

namespace ruvidez {
namespace fractallevelset {

// The bag counts its floats in a 32-bit int, 9 a triangle: (2^31 - 1) / 9.
constexpr long mt_max_bag_triangles = 238609294L;

// True when a mesh of `triangles` triangles fits in a bag.
inline bool mt_mesh_fits_bag(long triangles) { return triangles >= 0 && triangles <= mt_max_bag_triangles; }

// The mesh pass. Returns kelcu_success when the bag holds the complete mesh.
// Otherwise it has printed one line saying what failed and returns
// kelcu_failure, with every buffer of the pass released and the bag
//   - unchanged, when the grid is too large, a count, offset or triangle
//     buffer (or the bag's new storage) cannot be allocated, the count
//     kernel failed, the counts or offsets could not be copied, or the mesh
//     holds more than mt_max_bag_triangles triangles;
//   - holding what the device buffer held, when the fill kernel failed;
//   - empty, when the triangles could not be copied back.
int marchingtets_gpu_checked(marchingtet_pars pars, bagoftriangles* bag);

// The same pass with another pair of count and fill kernels over the same
// launch frame (the fast power map uses it).
using mt_count_kernel = void (*)(marchingtet_pars, int*);
using mt_fill_kernel = void (*)(marchingtet_pars, const long*, float*);
int mt_mesh_pass(marchingtet_pars pars, bagoftriangles* bag, mt_count_kernel count_kernel, mt_fill_kernel fill_kernel);

}  // namespace fractallevelset
}  // namespace ruvidez
