// Implementation detail of the indexed mesh on the host backend: the host
// engine's plane walk (sampling.hpp) feeding the lattice builder.
//
// Plane by plane, in increasing k: the plane's samples are evaluated once
// with the SIMD lanes, its rows of cells are shared out among the stand-in's
// workers (each row is extracted by one of them into its own buffer), and
// the calling thread numbers the plane. The cells hold exactly the corners
// and values the kernels' threads would give them, so the mesh is the one
// the kernel path builds, bit for bit.
#pragma once

#include "levelset/detail/lattice_builder.hpp"
#include "levelset/kelcufracls_grid.hpp"
#include "levelset/kelcufracls_powermap.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

enum class walk_result { declined, done, failed, stopped };

// declined: the engine cannot take the grid (no memory for its planes, or
// nx*ny beyond a 32-bit int) and nothing was done; failed: the builder
// failed (its message says why). after_plane(k) is called once plane k is
// numbered; when it returns false the walk ends there (stopped).
walk_result indexed_walk(mt_power_map map, const marchingtet_pars& pars, mt_lattice_builder& builder,
                         bool (*after_plane)(void* context, long k), void* context);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
