// Implementation detail of the indexed mesh on the host backend: the host
// engine's plane walk (sampling.hpp) feeding the lattice builder.
//
// Plane by plane, in increasing k (plane_walk.hpp): the plane's samples are
// evaluated once with the SIMD lanes, its rows of cells are shared out among
// the stand-in's workers (each row is extracted by one of them into its own
// buffer), and the calling thread numbers the plane. The cells hold exactly the corners
// and values the kernels' threads would give them, so the mesh is the one
// the kernel path builds, bit for bit.
#pragma once

#include "levelset/detail/host_engine/plane_walk.hpp"
#include "levelset/detail/lattice_builder.hpp"
#include "levelset/grid.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

// The planes k0 <= k < k1 of the grid: done, or declined (nothing was done), stopped by the progress observer
// (which hears of every plane numbered), or failed: the builder failed (its
// message says why); see plane_walk.hpp.
walk_end indexed_walk(mt_power_map map, const marchingtet_pars& pars, long k0, long k1, mt_lattice_builder& builder);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
