// The GPU mesh pass: a count kernel, a host prefix sum into float offsets,
// a fill kernel that writes every thread's triangles at its offset, and the
// copy of the whole triangle buffer into the bag.
//
// Both kernels use the launch frame of the area pass and visit the same
// cells in the same order with the same function values, so thread t writes
// exactly 9*count[t] floats from offset[t] on: the ranges are disjoint and
// cover the buffer. On the host engine the count keeps the values of the
// cells that have triangles and the fill meets only those (mt_count_memory),
// so the field is evaluated once; the kernels evaluate it in both, so the
// fill kernel also gets the counts and writes no thread's triangles past
// its count: should the two ever disagree, the pass fails and says so
// instead of writing out of its buffer. The fill kernel is launched only
// once the counts and offsets are known to be on the device; a failed step
// stops the pass before anything is written through a missing or stale
// buffer, and a failed kernel never leaves its unwritten output in the bag.
// A pass that its progress observer stops returns mt_cancelled with the bag
// emptied.
#include <cstdio>

#include "levelset/mesh_pass.hpp"

#include "levelset/area_pass.hpp"
#include "levelset/detail/threadwalk.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/progress.hpp"
#include "math/kelcumath.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#include "util/host_alloc.hpp"
#include "util/kelcu_util.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace fractallevelset {

RUVIDEZ_MT_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts) {
  mt_tricount_thread(pars, counts, mt_exact_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles) {
  mt_meshfill_thread(pars, offsets, triangles, mt_exact_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_tricount_range(marchingtet_pars pars, mt_cell_range cells, int* counts) {
  mt_tricount_range(pars, cells, counts, mt_exact_map());
}

RUVIDEZ_MT_KERNEL void marchingtets_gpu_meshfill_range(marchingtet_pars pars, mt_cell_range cells, int* remaining,
                                                       long* cursors, float* triangles) {
  mt_meshfill_range(pars, cells, remaining, cursors, triangles, mt_exact_map());
}

long mt_count_tris_and_accum_offset(int* hostcounts, int* devcounts, long* hostoffsets, long* devoffsets, int nblocks,
                                    int nthreads) {
  const long slots = static_cast<long>(nblocks) * static_cast<long>(nthreads);
  if (slots <= 0) return 0;
  if (copy_to_host(hostcounts, devcounts, slots) != kelcu_success) return -1;
  const long total = mt_offsets_of_counts(hostcounts, slots, hostoffsets);
  if (total < 0) return -1;
  if (copy_to_device(devoffsets, hostoffsets, slots) != kelcu_success) return -1;
  return total;
}

long mt_offsets_of_counts(const int* counts, long n, long* offsets) {
  long running = 0;
  for (long t = 0; t < n; ++t) {
    // A kernel writes counts of 0 ... 48 a cell; anything negative is not a count.
    if (counts[t] < 0) return -1;
    offsets[t] = 9 * running;
    running += static_cast<long>(counts[t]);
  }
  return running;
}

void marchingtets_gpu_cleanup(int** devcounts, int** hostcounts, float** devtriangles, long** devoffsets,
                              long** hostoffsets) {
  if (*devcounts != nullptr) {
    cudaFree(*devcounts);
    *devcounts = nullptr;
  }
  util::delete_host_array(hostcounts);
  if (*devoffsets != nullptr) {
    cudaFree(*devoffsets);
    *devoffsets = nullptr;
  }
  util::delete_host_array(hostoffsets);
  if (*devtriangles != nullptr) {
    cudaFree(*devtriangles);
    *devtriangles = nullptr;
  }
}

namespace {

// Prints the pass's one-line report of a failed runtime step. The checked
// buffers and copies have consumed the runtime's error, so it cannot
// resurface as a later kernel's error.
int fail_with(const char* line) {
  util::print_message("%s\n", line);
  return kelcu_failure;
}

// A stopped pass leaves no triangles of part of the grid.
int stopped(bagoftriangles* bag) {
  bag->trianglebuffer.resize(0);
  return mt_cancelled;
}

}  // namespace

int mt_mesh_pass(marchingtet_pars pars, bagoftriangles* bag, const mt_kernel_set& kernels) {
  if (gpu_ready("marchingtets_gpu") != kelcu_success) return kelcu_failure;
  mt_launch_shape shape;
  if (!mt_launch_shape_or_report(pars, "marchingtets_gpu", &shape)) return kelcu_failure;
  const long n = shape.total;

  device_buffer<int> devcounts(n + 1);  // and one slot for the fill's own use (mt_run_fill)
  util::host_array<int> hostcounts(n);
  device_buffer<long> devoffsets(n);
  util::host_array<long> hostoffsets(n);
  if (!devcounts.ok() || hostcounts.data == nullptr) {
    return fail_with("marchingtets_gpu error: failed to allocate counting buffers");
  }
  if (!devoffsets.ok() || hostoffsets.data == nullptr) {
    return fail_with("marchingtets_gpu error: failed to allocate offset buffers; the bag is unchanged");
  }

  util::print_message("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", shape.nblocks, shape.nthreads);
  mt_count_memory memory;  // what an engine's count keeps for the fill
  const mt_stop_watch watch;
  cudaError_t err = mt_run_count(kernels, pars, shape, devcounts.data(), &memory);
  if (watch.stopped()) return stopped(bag);
  if (err != cudaSuccess) {
    // The copied-back counts would mean nothing; stop before sizing anything from them.
    util::print_message("marchingtets_gpu_tricount error: %s\n", cudaGetErrorString(err));
    return kelcu_failure;
  }

  const long total = mt_count_tris_and_accum_offset(hostcounts.data, devcounts.data(), hostoffsets.data,
                                                    devoffsets.data(), shape.nblocks, shape.nthreads);
  if (total < 0) {
    return fail_with("marchingtets_gpu error: failed to copy the triangle counts or offsets; the bag is unchanged");
  }
  util::print_message("marchingtets_gpu: triangle count = %ld\n", total);
  if (!mt_mesh_fits_bag(total)) {
    util::print_message("marchingtets_gpu error: %ld triangles exceed the %ld a bag can hold; the bag is unchanged\n",
                        total, mt_max_bag_triangles);
    return kelcu_failure;
  }

  // The bag is resized only once the triangles are on the device, so that
  // every failure before the copy leaves it as it was.
  const long floats = 9 * total;
  device_buffer<float> devtriangles(floats);
  if (!devtriangles.ok()) {
    return fail_with("marchingtets_gpu error: failed to allocate the triangle buffer; the bag is unchanged");
  }
  if (total > 0) {
    bool matched = false;
    err =
        mt_run_fill(kernels, pars, shape, devcounts.data(), devoffsets.data(), devtriangles.data(), &matched, &memory);
    if (watch.stopped()) return stopped(bag);
    if (err != cudaSuccess) {
      util::print_message("marchingtets_gpu_meshfill error: %s\n", cudaGetErrorString(err));
      return kelcu_failure;
    }
    if (!matched) {
      return fail_with(
          "marchingtets_gpu_meshfill error: the fill kernel's triangles do not match the count kernel's; the bag is "
          "unchanged");
    }
  }
  const int m = static_cast<int>(floats);
  if (m != bag->trianglebuffer.length && bag->trianglebuffer.resize(m) != kelcu_success) {
    return fail_with("marchingtets_gpu error: failed to allocate the triangle buffer; the bag is unchanged");
  }
  if (copy_to_host(bag->trianglebuffer.data, devtriangles) != kelcu_success) {
    bag->trianglebuffer.resize(0);
    return fail_with("marchingtets_gpu error: failed to copy the triangles back; the bag is empty");
  }
  return kelcu_success;
}

int marchingtets_gpu_checked(marchingtet_pars pars, bagoftriangles* bag) {
  return mt_mesh_pass(pars, bag, mt_standard_kernels());
}

void marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag) { marchingtets_gpu_checked(pars, bag); }

void marchingtets_cpu_tricount(int, int, marchingtet_pars, int*) {}
void marchingtets_cpu_meshfill(int, int, marchingtet_pars, float*) {}
void marchingtets_cpu_areacount(int, int, marchingtet_pars, float*) {}
void marchingtets_cpu(marchingtet_pars, bagoftriangles*, int) {}

void test_marchingtets() {
  bagoftriangles bag;
  marchingtet_pars pars;
  pars.lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
  pars.uppercorner = cuvec3f(1.2f, 1.2f, 1.2f);
  pars.nx = 125;
  pars.ny = 125;
  pars.nz = 125;
  pars.fpars.niter = 64;
  pars.fpars.level = 2.0f;
  pars.fpars.bailout = 10.0f;
  const int psize = pars.nx * pars.ny * pars.nz;

  float t0 = static_cast<float>(util::time_msec());
  marchingtets_gpu(pars, &bag);
  float t1 = static_cast<float>(util::time_msec());
  util::print_message("marchingtets_gpu: %1.3f msec runtime %d psize\n", static_cast<double>(t1 - t0), psize);

  t0 = static_cast<float>(util::time_msec());
  const float area = marchingtets_area_gpu(pars);
  t1 = static_cast<float>(util::time_msec());
  util::print_message("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", static_cast<double>(t1 - t0), psize);

  util::print_message("area=%1.3f, area/4pi=%1.3f\n", static_cast<double>(area),
                      static_cast<double>((0.25f * area) / pif));
  bag.save_stl("./testout2.stl");
}

}  // namespace fractallevelset
}  // namespace ruvidez
