// The host engine's walk over the cells of a launch and the kernels' slots.
//
// A kernel's thread t walks the cells t, t + S, t + 2S, ... (S = blocks x
// threads, the grid stride) and accumulates into its slot t. The engine
// walks the grid one plane of cells (fixed k) at a time, in increasing k,
// which is increasing cell index; so every slot receives its cells in the
// order its thread would visit them, and the slots end up holding the same
// floats, counts and triangles at the same offsets:
//   - area: slot[I mod S] = slot[I mod S] + count_triarea(cell I), where a
//     cell whose values all have one strict sign is passed by: its area is
//     +0, and a slot (+0 or a sum of areas, never -0) plus +0 keeps its bits;
//   - count: slot[I mod S] += count_triangles(cell I);
//   - fill: cell I's triangles at cursor[I mod S], which starts at offsets[t].
// Within a plane the cells are shared among the workers so that no slot is
// touched by two workers: by rows when a plane has at most S cells (each slot
// then occurs once in the plane), otherwise by ranges of slots, each worker
// walking its slots' cells in increasing order. Each cell is met through
// mtcube, the one cell mesher, on a cube whose corners and values are the
// ones the kernel's thread would have (sampling.hpp).
//
// A mesh pass's count keeps the values of its cells that have triangles,
// unit of work by unit of work (kept_cells.hpp), and its fill replays those
// units instead of evaluating the planes again: within a plane a unit holds
// whole slots (by rows every slot occurs once; by ranges a unit is its
// slots' cells in increasing order), so each slot still receives its cells'
// triangles in increasing cell order, and the cells left out have none.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <new>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/banded_units.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/kept_cells.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "levelset/kelcufracls_progress.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

enum class pass_kind { area, count, fill };

// The slots of one launch and the kernel's step for a cell.
struct slots {
  pass_kind kind;
  long stride;
  float* areas = nullptr;
  int* counts = nullptr;
  long* cursor = nullptr;  // fill: where each slot's next triangle goes
  float* triangles = nullptr;

  void add(long slot, const mtcube& cube) const {
    switch (kind) {
      case pass_kind::area: areas[slot] = areas[slot] + cube.count_triarea(); break;
      case pass_kind::count: counts[slot] += cube.count_triangles(); break;
      case pass_kind::fill: cube.fill_trianglebuffer(triangles, cursor[slot]); break;
    }
  }
};

// A worker's cut cells of its current unit, on their way into kept_cells.
struct unit_scratch {
  kept_cell* cells = nullptr;
  long count = 0;
  long room = 0;
  bool failed = false;

  unit_scratch() = default;
  unit_scratch(const unit_scratch&) = delete;
  unit_scratch& operator=(const unit_scratch&) = delete;
  ~unit_scratch() { delete[] cells; }

  void keep(long c, const mtcube& cube) {
    if (failed) return;
    if (count == room) {
      const long more = std::max(256L, 2 * room);
      kept_cell* grown = new (std::nothrow) kept_cell[static_cast<size_t>(more)];
      if (grown == nullptr) {
        failed = true;
        return;
      }
      std::copy(cells, cells + count, grown);
      delete[] cells;
      cells = grown;
      room = more;
    }
    kept_cell& k = cells[count++];
    k.c = static_cast<int>(c);
    std::copy(cube.fvals, cube.fvals + 15, k.fvals);
  }
};

// The cells of one evaluated plane, shared out among the workers. A count
// with `kept` also keeps the cells that have triangles, unit by unit.
struct plane_job {
  const sample_planes* planes;
  const slots* out;
  long k;
  long units;
  long unit_size;
  bool by_rows;
  kept_cells* kept = nullptr;
  banded_units shared;
  std::atomic<bool> complete{true};

  void meet(long slot, long c, const mtcube& cube, unit_scratch* scratch) const {
    if (scratch == nullptr) {
      out->add(slot, cube);
      return;
    }
    const int n = cube.count_triangles();
    out->counts[slot] += n;
    if (n > 0) scratch->keep(c, cube);
  }

  void operator()(int) {
    const sample_planes& g = *planes;
    const long stride = out->stride;
    const long plane = g.nx * g.ny;
    const long first = plane * k;  // index of the plane's first cell
    mtcube cube;
    for (long u = shared.take(); u >= 0; u = shared.take()) {
      // A scratch of its own for every unit: the pass then makes the same
      // allocations whichever worker takes which unit.
      unit_scratch scratch;
      unit_scratch* keep = kept != nullptr ? &scratch : nullptr;
      if (by_rows) {
        // Every slot occurs at most once in this plane.
        const long j1 = std::min(g.ny, (u + 1) * unit_size);
        for (long j = u * unit_size; j < j1; ++j) {
          long slot = (first + g.nx * j) % stride;
          for (long i = 0; i < g.nx; ++i) {
            if (g.load_cut_cell(i, j, k, cube)) meet(slot, i + g.nx * j, cube, keep);
            if (++slot == stride) slot = 0;
          }
        }
      } else {
        // A slot's cells in this plane, in increasing order.
        const long s1 = std::min(stride, (u + 1) * unit_size);
        const long base = first % stride;
        for (long s = u * unit_size; s < s1; ++s) {
          for (long c = (s - base + stride) % stride; c < plane; c += stride) {
            if (g.load_cut_cell(c % g.nx, c / g.nx, k, cube)) meet(s, c, cube, keep);
          }
        }
      }
      if (keep != nullptr && (scratch.failed || !kept_cells_store_unit(kept, k, u, scratch.cells, scratch.count))) {
        complete.store(false);
      }
    }
  }
};

// The kept cells of planes k0 ... k1 - 1 met again, unit by unit, as the
// walk met them. Planes whose cells together are at most the grid stride
// hold every slot at most once, so their units may go in any order; a plane
// with more cells is replayed on its own, its units holding whole slots.
struct replay_job {
  const sample_planes* planes;
  const slots* out;
  const kept_cells* kept;
  long k0, k1;
  long units = 0;  // over the planes, in order
  std::atomic<long> next{0};

  void operator()(int) {
    const sample_planes& g = *planes;
    mtcube cube;
    long k = k0;
    long before = 0;  // units of the planes k0 ... k - 1
    for (;;) {
      const long u = next.fetch_add(1);
      if (u >= units) break;
      while (u - before >= kept->planes[k].nunits) before += kept->planes[k++].nunits;
      const kept_unit& unit = kept->planes[k].units[u - before];
      const long first = g.nx * g.ny * k;
      for (long m = 0; m < unit.count; ++m) {
        const kept_cell& cell = unit.cells[m];
        g.load_corners(cell.c % g.nx, cell.c / g.nx, k, cube);
        std::copy(cell.fvals, cell.fvals + 15, cube.fvals);
        out->add((first + cell.c) % out->stride, cube);
      }
    }
  }
};

// Replays the kept planes k0 ... k1 - 1 and gives their memory back.
void replay_planes(const sample_planes& planes, const slots& out, kept_cells* kept, long k0, long k1, int members) {
  replay_job job;
  job.planes = &planes;
  job.out = &out;
  job.kept = kept;
  job.k0 = k0;
  job.k1 = k1;
  for (long k = k0; k < k1; ++k) job.units += kept->planes[k].nunits;
  on_every_worker(members, job);
  for (long k = k0; k < k1; ++k) kept_cells_drop_plane(kept, k);
}

void walk_plane(const sample_planes& planes, const slots& out, long k, int members, kept_cells* kept) {
  plane_job job;
  job.planes = &planes;
  job.out = &out;
  job.k = k;
  job.by_rows = planes.nx * planes.ny <= out.stride;
  const long spread = 8L * members;
  if (job.by_rows) {
    job.unit_size = std::max(1L, planes.ny / spread);
    job.units = (planes.ny + job.unit_size - 1) / job.unit_size;
  } else {
    job.unit_size = std::max(1L, out.stride / spread);
    job.units = (out.stride + job.unit_size - 1) / job.unit_size;
  }
  if (kept != nullptr && kept_cells_begin_plane(kept, k, job.units)) job.kept = kept;
  job.shared.share(job.units, members);
  on_every_worker(members, job);
  if (job.kept != nullptr) kept_cells_end_plane(kept, k, job.complete.load());
}

// Whether the engine takes a launch: counts of at least 1, nx*ny and the
// stride within a 32-bit int.
bool takes(long stride, const marchingtet_pars& pars) {
  if (stride < 1 || stride > INT_MAX) return false;
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return false;
  return static_cast<long>(pars.nx) * static_cast<long>(pars.ny) <= INT_MAX;
}

// The whole launch: every plane in increasing k; a count with `kept` keeps
// its cut cells, a fill with `kept` replays the planes kept and evaluates the
// others. Declines (false) when there is no memory for its planes.
bool run_pass(mt_power_map map, const marchingtet_pars& pars, const slots& out, kept_cells* kept) {
  sample_planes planes;
  if (!planes.allocate(pars)) return false;
  const int members = std::max(1, cuda_standin::pool_size());
  const evaluator eval = make_evaluator(pars.fpars, map);
  const bool replay = out.kind == pass_kind::fill && kept != nullptr;
  const long replayed = replay ? kept->planes_kept : 0;
  // Groups of consecutive planes with at most `stride` cells (at least one plane).
  const long group = std::max(1L, out.stride / (planes.nx * planes.ny));
  const long cells = planes.nx * planes.ny;
  // A stopped walk ends at the plane boundary and still counts as done: the
  // pass sees the stop (mt_stop_watch) and drops the slots.
  for (long k = 0; k < replayed; k += group) {
    const long k1 = std::min(k + group, replayed);
    replay_planes(planes, out, kept, k, k1, members);
    if (!mt_report_progress(k1 * cells, planes.nz * cells)) return true;
  }
  for (long k = 0; k < replayed; ++k) add_reused(planes.samples(k == 0));
  // The planes not kept; the first of them has no lower planes yet.
  for (long k = replayed; k < planes.nz; ++k) {
    planes.evaluate(k, k == replayed, eval, members);
    walk_plane(planes, out, k, members, replay ? nullptr : kept);
    if (!mt_report_progress((k + 1) * planes.nx * planes.ny, planes.nz * planes.nx * planes.ny)) return true;
    planes.next_plane();
  }
  return true;
}

bool area(mt_power_map map, long stride, const marchingtet_pars& pars, float* partialareas) {
  if (!takes(stride, pars)) return false;
  slots out{pass_kind::area, stride};
  out.areas = partialareas;
  std::fill(partialareas, partialareas + stride, 0.0f);
  return run_pass(map, pars, out, nullptr);
}

bool count(mt_power_map map, long stride, const marchingtet_pars& pars, int* counts, mt_count_memory* memory) {
  if (!takes(stride, pars)) return false;
  slots out{pass_kind::count, stride};
  out.counts = counts;
  std::fill(counts, counts + stride, 0);
  kept_cells* kept = nullptr;
  if (memory != nullptr) {
    if (memory->release != nullptr) memory->release(memory->kept);
    memory->kept = kept = kept_cells_create(map, stride, pars);
    memory->release = kept != nullptr ? kept_cells_release : nullptr;
  }
  return run_pass(map, pars, out, kept);
}

// Asks the system for the pages of triangles[from, to) at once: the fill
// writes a fresh buffer from every worker, which would otherwise take a page
// fault every 4 KB in many threads at a time. A hint; without it (or where it
// fails) the pages come on first touch.
void populate(float* triangles, long from, long to) {
#if defined(MADV_POPULATE_WRITE)
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGE_SIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(triangles + from) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(triangles + to) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)triangles;
  (void)from;
  (void)to;
#endif
}

bool fill(mt_power_map map, long stride, const marchingtet_pars& pars, const long* offsets, float* triangles,
          mt_count_memory* memory) {
  if (!takes(stride, pars)) return false;
  // Every slot but the last writes below the last slot's offset.
  populate(triangles, offsets[0], offsets[stride - 1]);
  long* cursor = new (std::nothrow) long[static_cast<size_t>(stride)];
  if (cursor == nullptr) return false;
  std::copy(offsets, offsets + stride, cursor);
  slots out{pass_kind::fill, stride};
  out.cursor = cursor;
  out.triangles = triangles;
  kept_cells* kept = nullptr;
  if (memory != nullptr && memory->release == kept_cells_release && memory->kept != nullptr &&
      kept_cells_belong(*static_cast<kept_cells*>(memory->kept), map, stride, pars)) {
    kept = static_cast<kept_cells*>(memory->kept);
  }
  const bool ran = run_pass(map, pars, out, kept);
  delete[] cursor;
  if (kept != nullptr) {
    // Replayed planes are given back as the fill goes; the record goes with the fill.
    kept_cells_release(kept);
    memory->kept = nullptr;
    memory->release = nullptr;
  }
  return ran;
}

}  // namespace

const mt_engine engine = {area, count, fill, chunk, part_count, part_fill};

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
