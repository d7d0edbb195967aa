// A part of the mesh pass (mesh_part.hpp).
#include "levelset/mesh_part.hpp"

#include "levelset/mesh_pass.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#include "util/host_alloc.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace {

int failed(mt_mesh_part* out, const std::string& why) {
  util::delete_host_array(&out->triangles);
  out->count = 0;
  out->error = why;
  return kelcu_failure;
}

// The part by launched kernels over the threads' cells, with slots of the whole frame.
int launched_part(const marchingtet_pars& pars, const mt_kernel_set& kernels, const mt_launch_shape& shape, long t0,
                  long t1, mt_mesh_part* out) {
  const std::string unusable = gpu_unusable_reason();
  if (!unusable.empty()) return failed(out, unusable);
  const long n = t1 - t0;
  device_buffer<int> counts(shape.total + 1);  // and one slot for the fill's own use
  device_buffer<long> cursors(shape.total);
  util::host_array<int> host_counts(n + 1);
  util::host_array<long> host_offsets(n + 1);
  if (!counts.ok() || !cursors.ok() || host_counts.data == nullptr || host_offsets.data == nullptr) {
    return failed(out, "cannot allocate the part's count and offset slots");
  }
  cudaError_t err = mt_run_part_count(kernels, pars, shape, t0, t1, counts.data());
  if (err != cudaSuccess) return failed(out, std::string("the count kernel failed: ") + cudaGetErrorString(err));
  if (copy_to_host(host_counts.data, counts.data() + t0, n) != kelcu_success) {
    return failed(out, "cannot copy the part's counts to the host");
  }
  const long total = mt_offsets_of_counts(host_counts.data, n, host_offsets.data);
  if (total < 0) return failed(out, "a count kernel wrote a negative count");
  if (copy_to_device(cursors.data() + t0, host_offsets.data, n) != kelcu_success) {
    return failed(out, "cannot copy the part's offsets to the device");
  }
  device_buffer<float> triangles(9 * total);
  out->triangles = util::new_host_array<float>(9 * total);
  if (!triangles.ok() || out->triangles == nullptr) return failed(out, "cannot allocate the part's triangles");
  if (total > 0) {
    bool matched = false;
    err = mt_run_part_fill(kernels, pars, shape, t0, t1, counts.data(), cursors.data(), triangles.data(), &matched);
    if (err != cudaSuccess) return failed(out, std::string("the fill kernel failed: ") + cudaGetErrorString(err));
    if (!matched) return failed(out, "the fill kernel's triangles do not match the count kernel's");
    if (copy_to_host(out->triangles, triangles) != kelcu_success) {
      return failed(out, "cannot copy the part's triangles to the host");
    }
  }
  out->count = total;
  return kelcu_success;
}

}  // namespace

mt_mesh_part::~mt_mesh_part() { util::delete_host_array(&triangles); }

long mt_mesh_frame_threads(const marchingtet_pars& pars) {
  mt_launch_shape shape;
  return mt_launch_shape_for(pars, &shape) ? shape.total : 0;
}

long mt_mesh_range_start(long threads, int r, int ranges) {
  // S fits in an int (the frame's limit), so S*r fits in 64 bits.
  return threads * r / ranges;
}

int mt_mesh_part_pass(const marchingtet_pars& pars, const mt_kernel_set& kernels, long t0, long t1, mt_mesh_part* out) {
  util::delete_host_array(&out->triangles);
  out->count = 0;
  out->error.clear();
  mt_launch_shape shape;
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1 || !mt_launch_shape_for(pars, &shape)) {
    return failed(out, "the grid's counts must be at least 1, its threads and nx*ny within a 32-bit int");
  }
  if (const char* why = mt_surface_refusal(pars)) return failed(out, why);
  if (t0 < 0 || t1 < t0 || t1 > shape.total) return failed(out, "the part's threads lie outside the launch frame");
  const long n = t1 - t0;
  util::host_array<int> counts(n + 1);
  util::host_array<long> offsets(n + 1);
  if (counts.data == nullptr || offsets.data == nullptr) return failed(out, "cannot allocate the part's slots");
  if (!mt_engine_part_count(kernels, pars, shape, t0, t1, counts.data)) {
    return launched_part(pars, kernels, shape, t0, t1, out);
  }
  const long total = mt_offsets_of_counts(counts.data, n, offsets.data);
  out->triangles = util::new_host_array<float>(9 * total);
  if (out->triangles == nullptr) return failed(out, "cannot allocate the part's triangles");
  if (!mt_engine_part_fill(kernels, pars, shape, t0, t1, offsets.data, out->triangles)) {
    // The engine took the count but declines the fill (no memory for its cursors): launch both.
    util::delete_host_array(&out->triangles);
    return launched_part(pars, kernels, shape, t0, t1, out);
  }
  out->count = total;
  return kelcu_success;
}

}  // namespace fractallevelset
}  // namespace ruvidez
