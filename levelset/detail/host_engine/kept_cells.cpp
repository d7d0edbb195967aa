// The kept cells of a mesh pass's count (kept_cells.hpp).
#include "levelset/detail/host_engine/kept_cells.hpp"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "levelset/scalar_ops.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

// Dividing before multiplying keeps the product in range: 4194304 pages of 4096 bytes give 524288
// * 4096, or 2 GiB. If sysconf cannot tell, the budget is 1 GiB.
long memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 1L << 30;
  return pages / 8 * page;
}

bool same_corner(const cuvec3f& a, const cuvec3f& b) {
  return mt_scalar_ops::same(a.x, b.x) && mt_scalar_ops::same(a.y, b.y) && mt_scalar_ops::same(a.z, b.z);
}

// Subtracts exactly what the stores charged, recomputed from the unit counts. A unit never stored
// has null cells and count 0, so it adds nothing.
void free_plane(kept_cells* kept, long k) {
  kept_plane& p = kept->planes[k];
  long given = 0;
  for (long u = 0; u < p.nunits; ++u) {
    given += p.units[u].count * static_cast<long>(sizeof(kept_cell));
    delete[] p.units[u].cells;
  }
  delete[] p.units;
  // Emptying the plane makes a second call harmless, so a plane already dropped can still be
  // visited by the release.
  p = kept_plane();
  kept->bytes.fetch_sub(given);
}

}  // namespace

kept_cells* kept_cells_create(mt_power_map map, long stride, const marchingtet_pars& pars) {
  kept_cells* kept = new (std::nothrow) kept_cells;
  if (kept == nullptr) return nullptr;
  kept->map = map;
  kept->stride = stride;
  kept->pars = pars;
  kept->isa = devmath::active_host_isa();
  kept->nz = pars.nz;
  kept->budget = memory_budget();
  kept->planes = new (std::nothrow) kept_plane[static_cast<size_t>(pars.nz)];
  if (kept->planes == nullptr) {
    delete kept;
    return nullptr;
  }
  return kept;
}

void kept_cells_release(void* record) {
  kept_cells* kept = static_cast<kept_cells*>(record);
  if (kept == nullptr) return;
  for (long k = 0; k < kept->nz; ++k) free_plane(kept, k);
  delete[] kept->planes;
  delete kept;
}

// The instruction set is asked for again here, so a record made before the active one changed is
// refused.
bool kept_cells_belong(const kept_cells& kept, mt_power_map map, long stride, const marchingtet_pars& pars) {
  const marchingtet_pars& a = kept.pars;
  return kept.map == map && kept.stride == stride && kept.isa == devmath::active_host_isa() &&
         same_corner(a.lowercorner, pars.lowercorner) && same_corner(a.uppercorner, pars.uppercorner) &&
         a.nx == pars.nx && a.ny == pars.ny && a.nz == pars.nz && a.fpars.niter == pars.fpars.niter &&
         mt_scalar_ops::same(a.fpars.level, pars.fpars.level) &&
         mt_scalar_ops::same(a.fpars.bailout, pars.fpars.bailout);
}

bool kept_cells_begin_plane(kept_cells* kept, long k, long nunits) {
  if (kept->stopped) return false;
  kept_plane& p = kept->planes[k];
  p.units = new (std::nothrow) kept_unit[static_cast<size_t>(nunits)];
  if (p.units == nullptr) {
    kept->stopped = true;
    return false;
  }
  // Set only once the array exists: after a failed allocation nunits stays 0 and free_plane has
  // nothing to walk.
  p.nunits = nunits;
  return true;
}

bool kept_cells_store_unit(kept_cells* kept, long k, long u, const kept_cell* cells, long count) {
  // An empty unit counts as stored and keeps its null cells and zero count.
  if (count == 0) return true;
  const long size = count * static_cast<long>(sizeof(kept_cell));
  // The bytes are reserved before allocating, so concurrent stores cannot together exceed the
  // budget. With 960 bytes held and a budget of 1000, one 64-byte cell makes 1024 and is refused,
  // and its reservation is undone.
  if (kept->bytes.fetch_add(size) + size > kept->budget) {
    kept->bytes.fetch_sub(size);
    return false;
  }
  kept_cell* copy = new (std::nothrow) kept_cell[static_cast<size_t>(count)];
  if (copy == nullptr) {
    kept->bytes.fetch_sub(size);
    return false;
  }
  std::copy(cells, cells + count, copy);
  kept->planes[k].units[u] = {copy, count};
  return true;
}

// Planes must end in increasing k from 0, since planes_kept = k + 1 vouches for every plane before
// it.
void kept_cells_end_plane(kept_cells* kept, long k, bool complete) {
  if (complete && !kept->stopped) {
    kept->planes_kept = k + 1;
    return;
  }
  free_plane(kept, k);
  kept->stopped = true;
}

// Leaves planes_kept as it was, so a dropped plane still counts as kept but holds no units.
void kept_cells_drop_plane(kept_cells* kept, long k) { free_plane(kept, k); }

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
