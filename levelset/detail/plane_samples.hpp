// Implementation detail of the indexed mesh: one plane of cells sampled by a
// kernel, the values copied back (the path of the cuda backend, and of the
// host backend with accelerated kernels off).
//
// Each cell gets exactly the corners and values the mesh pass's threads give
// it (mtgetcube, then the power map's sampling), whatever the launch shape.
// A plane is sampled in launches of at most mt_cells_per_launch cells, as the
// passes' kernels run (kernel_set.hpp).
#pragma once

#include "levelset/grid.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {

// Samples plane k into device_values (15 nx ny floats of device memory) and
// copies them to host_values. Returns kelcu_success, or kelcu_failure with
// *why saying what failed (the runtime's error string of the kernel, or the copy).
int mt_sample_plane(const marchingtet_pars& pars, mt_power_map map, long k, float* device_values, float* host_values,
                    const char** why);

}  // namespace fractallevelset
}  // namespace ruvidez
