// The indexed mesh pass (indexed_mesh.hpp), on either engine.
//
// The cells' values come plane by plane, from the host engine on the host
// backend (unless accelerated kernels are off, or it declines the grid), or
// else from a kernel that samples one plane of cells, 15 values a cell, as
// the mesh pass's threads sample them; the lattice builder turns each plane
// into faces and vertices. Both give the same cells, so the same mesh.
#include "levelset/indexed_mesh.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "levelset/detail/lattice_builder.hpp"
#include "levelset/detail/plane_samples.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/progress.hpp"
#include "util/defs.hpp"
#include "util/device_buffer.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
#include "util/host_alloc.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "levelset/detail/host_engine/indexed_walk.hpp"
#endif

namespace ruvidez {
namespace fractallevelset {

namespace {

int fail(mt_indexed_mesh* mesh, const char* why) {
  if (why != nullptr) std::snprintf(mesh->message, sizeof mesh->message, "%s", why);
  mt_indexed_mesh_clear(mesh);
  return kelcu_failure;
}

// Progress in cells of the planes k0 ... k1 - 1 walked.
bool report_plane(const marchingtet_pars& pars, long k0, long k1, long k) {
  const long plane = static_cast<long>(pars.nx) * static_cast<long>(pars.ny);
  return mt_report_progress((k + 1 - k0) * plane, plane * (k1 - k0));
}

// A stopped pass: no message, no mesh.
int stop(mt_indexed_mesh* mesh) {
  mesh->message[0] = '\0';
  mt_indexed_mesh_clear(mesh);
  return mt_cancelled;
}

// The kernel path: one launch a plane, the values copied back, the rows extracted here.
int sample_with_kernels(const marchingtet_pars& pars, mt_power_map map, long k0, long k1, mt_lattice_builder& builder,
                        mt_indexed_mesh* mesh) {
  char unusable[sizeof mesh->message];  // the one line of a GPU that cannot run the kernels, as every pass says it
  if (gpu_unusable_reason(unusable, sizeof unusable)) return fail(mesh, unusable);
  const long nx = pars.nx;
  const long plane = nx * pars.ny;
  device_buffer<float> device_values(15 * plane);
  float* values = static_cast<float*>(util::host_malloc(static_cast<size_t>(15 * plane) * sizeof(float)));
  if (!device_values.ok() || values == nullptr) {
    std::free(values);
    return fail(mesh, "out of memory for the samples of one plane");
  }
  for (long k = k0; k < k1; ++k) {
    const char* why = "";
    if (mt_sample_plane(pars, map, k, device_values.data(), values, &why) != kelcu_success) {
      std::snprintf(mesh->message, sizeof mesh->message, "sampling plane %ld failed: %s", k, why);
      std::free(values);
      return fail(mesh, nullptr);
    }
    for (long j = 0; j < pars.ny; ++j) {
      builder.extract_row(j, k, [&](long i, mtcube& cube) {
        const long c = i + nx * j;
        mtgetcube(pars, k * plane + c, cube);
        std::memcpy(cube.fvals, values + 15 * c, sizeof cube.fvals);
        return true;
      });
    }
    if (!builder.number_plane(k)) {
      std::free(values);
      return fail(mesh, nullptr);
    }
    if (!report_plane(pars, k0, k1, k)) {
      std::free(values);
      return stop(mesh);
    }
  }
  std::free(values);
  return kelcu_success;
}

// Gives back the buffers' spare room.
void shrink(mt_indexed_mesh* mesh) {
  if (mesh->nvertices > 0 && mesh->nvertices < mesh->vertex_capacity) {
    void* p = util::host_realloc(mesh->vertices, static_cast<size_t>(mesh->nvertices) * 3 * sizeof(float));
    if (p != nullptr) {
      mesh->vertices = static_cast<float*>(p);
      mesh->vertex_capacity = mesh->nvertices;
    }
  }
  if (mesh->nfaces > 0 && mesh->nfaces < mesh->face_capacity) {
    void* p = util::host_realloc(mesh->faces, static_cast<size_t>(mesh->nfaces) * 3 * sizeof(int));
    if (p != nullptr) {
      mesh->faces = static_cast<int*>(p);
      mesh->face_capacity = mesh->nfaces;
    }
  }
}

// The planes k0 ... k1 - 1 into the builder, on the host engine or the kernels.
int build_planes(const marchingtet_pars& pars, mt_power_map map, long k0, long k1, mt_lattice_builder& builder,
                 mt_indexed_mesh* mesh) {
#if defined(RUVIDEZ_BACKEND_HOST)
  if (accelerated_kernels_enabled()) {
    const host_engine::walk_end r = host_engine::indexed_walk(map, pars, k0, k1, builder);
    if (r == host_engine::walk_end::failed) return fail(mesh, nullptr);
    if (r == host_engine::walk_end::stopped) return stop(mesh);
    if (r == host_engine::walk_end::done) return kelcu_success;
  }
#endif
  return sample_with_kernels(pars, map, k0, k1, builder, mesh);
}

// Why the grid cannot be meshed (into mesh->message), or true.
bool grid_accepted(const marchingtet_pars& pars, mt_indexed_mesh* mesh) {
  mt_launch_shape shape;
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return fail(mesh, "every cell count must be at least 1"), false;
  if (const char* why = mt_surface_refusal(pars)) return fail(mesh, why), false;
  if (!mt_launch_shape_for(pars, &shape)) {
    std::snprintf(mesh->message, sizeof mesh->message,
                  "grid of %d x %d x %d cells is too large (thread count or nx*ny exceeds a 32-bit int)", pars.nx,
                  pars.ny, pars.nz);
    return fail(mesh, nullptr), false;
  }
  return true;
}

}  // namespace

int mt_indexed_mesh_planes(const marchingtet_pars& pars, mt_power_map map, long k0, long k1,
                           const mt_mesh_plane_sink& sink, char (&message)[200]) {
  mt_indexed_mesh plane;  // one plane at a time
  message[0] = '\0';
  int status = kelcu_failure;
  const bool planes_of_grid = k0 >= 0 && k0 <= k1 && k1 <= pars.nz;
  if (!planes_of_grid) {
    std::snprintf(plane.message, sizeof plane.message, "planes %ld to %ld are not planes of the grid", k0, k1);
  } else if (grid_accepted(pars, &plane)) {
    mt_lattice_builder builder;
    builder.sink = &sink;
    status = builder.begin(pars, &plane) ? build_planes(pars, map, k0, k1, builder, &plane) : kelcu_failure;
  }
  std::snprintf(message, sizeof message, "%s", plane.message);
  return status;
}

int mt_indexed_mesh_pass(const marchingtet_pars& pars, mt_power_map map, mt_indexed_mesh* mesh) {
  mt_indexed_mesh_clear(mesh);
  mesh->message[0] = '\0';
  if (!grid_accepted(pars, mesh)) return kelcu_failure;
  mt_lattice_builder builder;
  if (!builder.begin(pars, mesh)) return fail(mesh, nullptr);
  const int status = build_planes(pars, map, 0, pars.nz, builder, mesh);
  if (status == kelcu_success) shrink(mesh);
  return status;
}

}  // namespace fractallevelset
}  // namespace ruvidez
