// The area pass: the total area of the level set's triangles in one kernel
// pass over the launch frame (grid.hpp), and the debug kernel
// that exposes the values the cells receive.
//
// Each GPU thread adds the areas of its cells' triangles into its own float
// slot, visiting its cells in increasing order; the host adds the slots in
// thread order in single precision. The result therefore depends only on the
// grid record, not on the machine's thread count or on which engine computed
// the slots.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/kernel_set.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace fractallevelset {

// Kernels, each launched as B blocks x 256 threads with the record by value.
// Slot t = the summed triangle area of thread t's cells.
RUVIDEZ_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* partialareas);
// One launch of a pass split over consecutive cell ranges: slot t += the
// areas of thread t's cells in `cells`, added in cell order (slots of threads
// without a cell there are not touched). Over slots cleared to 0 and ranges
// that cover the grid in order, this gives marchingtets_gpu_areacount's bits.
RUVIDEZ_KERNEL void marchingtets_gpu_areacount_range(marchingtet_pars pars, mt_cell_range cells, float* partialareas);
// Floats 15t ... 15t+14 = the 15 values of the last cell thread t visited (zeros if none).
RUVIDEZ_KERNEL void marchingtets_gpu_debug(marchingtet_pars pars, float* debugbuffer);

// Area pass: the summed area of every triangle of the mesh, per-thread sums
// added on the host in thread order in single precision. Returns 0 when the
// pass fails (marchingtets_area_gpu_checked), after its one-line message.
float marchingtets_area_gpu(marchingtet_pars pars);

// The area pass with a status: kelcu_success when *area is the whole mesh's
// area; otherwise kelcu_failure, after its one-line message, with *area 0:
// the GPU cannot run the kernels (no device, no code for it, a lost context:
// util/gpu_state.hpp), the grid is refused, a buffer cannot be
// allocated, or a kernel or the copy back failed. A failed pass never
// returns the sum of slots that no kernel finished writing. When the
// progress observer (progress.hpp) asks to stop, the pass
// returns mt_cancelled with *area 0 and prints nothing.
int marchingtets_area_gpu_checked(marchingtet_pars pars, float* area);

// The same pass with another kernel set (the fast power map's, fast_power.hpp).
int mt_area_pass(marchingtet_pars pars, const mt_kernel_set& kernels, float* area);

// Releases the pass's two buffers: each only when not null, and sets it to null.
void marchingtets_area_gpu_cleanup(float** hostareas, float** devareas);

// Copies nblocks*nthreads floats of a debug buffer to the host and prints them.
void mt_debug1(float* hostbuffer, float* devbuffer, int nblocks, int nthreads);

}  // namespace fractallevelset
}  // namespace ruvidez
