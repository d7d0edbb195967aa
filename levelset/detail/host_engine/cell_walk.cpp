// The host engine's area, count and fill kernels: their slots, for a whole
// launch or for the threads t0 <= t < t1 of one (a part of a mesh pass,
// levelset/mesh_part.hpp), as a sink of the plane walk.
//
// Slot t gets the cells t, t + S, t + 2S, ... of its kernel thread, in that
// order (plane_walk.hpp says why the walk keeps it):
//   - area: slot = slot + count_triarea(cell), through a worker's queue of
//     cells (area_batch.hpp), which adds them in the order they are met and
//     is emptied at the end of every unit, before another unit of a later
//     plane can meet the same slots;
//   - count: slot += count_triangles(cell), from the sign patterns' table
//     (cell_triangles, area_batch.hpp);
//   - fill: the cell's triangles at the slot's cursor, which starts at its offset.
// A plane of at most S cells is cut into bands of rows (every slot occurs at
// most once in it); a larger one into ranges of slots, each unit walking
// its slots' cells in increasing order. A part takes only its own slots'
// cells (t - t0 is where slot t lies) and is not evaluated on the planes
// that hold none of them. Each cell is met through mtcube, the one cell
// mesher, on a cube whose corners and values are the ones the kernel's
// thread would have (sampling.hpp).
//
// A mesh pass's count keeps the values of its cells that have triangles,
// unit by unit (kept_cells.hpp), and its fill replays those units instead of
// evaluating the planes again: a unit holds whole slots, so each slot still
// receives its cells' triangles in increasing cell order, and the cells left
// out have none.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "levelset/detail/host_engine/area_batch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/kept_cells.hpp"
#include "levelset/detail/host_engine/plane_walk.hpp"
#include "levelset/kelcufracls_mtcube.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

enum class pass_kind { area, count, fill };

// The slots t0 <= t < t1 of a launch of grid stride S, slot t at t - t0,
// and the kernel's step for a cell.
struct slots {
  pass_kind kind;
  long stride;
  long t0 = 0, t1 = 0;
  float* areas = nullptr;
  int* counts = nullptr;
  long* cursor = nullptr;  // fill: where each slot's next triangle goes
  float* triangles = nullptr;

  void add(long at, const mtcube& cube) const {
    switch (kind) {
      // The walk's area cells go through its queue (meet), which keeps this step's bits.
      case pass_kind::area: areas[at] = areas[at] + cube.count_triarea(); break;
      case pass_kind::count: counts[at] += cell_triangles(cube); break;
      case pass_kind::fill: cube.fill_trianglebuffer(triangles, cursor[at]); break;
    }
  }
};

// A unit's cut cells, on their way into kept_cells.
struct unit_scratch {
  std::unique_ptr<kept_cell[]> cells;
  long count = 0;
  long room = 0;
  bool failed = false;

  void keep(long c, const mtcube& cube) {
    if (failed) return;
    if (count == room) {
      const long more = std::max(256L, 2 * room);
      std::unique_ptr<kept_cell[]> larger(new (std::nothrow) kept_cell[static_cast<size_t>(more)]);
      if (larger == nullptr) {
        failed = true;
        return;
      }
      std::copy(cells.get(), cells.get() + count, larger.get());
      cells = std::move(larger);
      room = more;
    }
    kept_cell& k = cells[count++];
    k.c = static_cast<int>(c);
    std::copy(cube.fvals, cube.fvals + 15, k.fvals);
  }
};

struct cell_sink {
  const sample_planes* planes = nullptr;
  slots out;
  bool whole = true;              // the slots of every thread of the launch
  bool part = false;              // a part of a mesh pass, which tells no progress of its own
  bool by_rows = true;            // a plane has at most `stride` cells
  long unit_size = 1;             // rows or slots a unit
  kept_cells* kept = nullptr;     // the count's record, or the one the fill replays
  area_batch* batches = nullptr;  // the area pass: member m's queue at m
  bool keeping = false;           // the count keeps the plane being walked
  int members = 1;
  std::atomic<bool> complete{true};

  // Whether plane k holds a cell of the slots: of a part's ranges
  // [t0 + mS, t1 + mS), the first that ends after the plane's first cell
  // begins before its end.
  bool wants(long k) const {
    if (whole) return true;
    const long plane = planes->nx * planes->ny;
    const long first = plane * k;
    const long m = first >= out.t1 ? (first - out.t1) / out.stride + 1 : 0;
    return out.t0 < out.t1 && out.t0 + m * out.stride < first + plane;
  }

  long begin_plane(long k, bool) {
    const long n = cut_into_units(by_rows ? planes->ny : out.t1 - out.t0, members, &unit_size);
    keeping = kept != nullptr && kept_cells_begin_plane(kept, k, n);
    return n;
  }

  void meet(long at, long c, const mtcube& cube, unit_scratch* scratch, area_batch* batch) const {
    if (batch != nullptr) {
      add_cell_area(cube, at, *batch, out.areas);
      return;
    }
    if (scratch == nullptr) {
      out.add(at, cube);
      return;
    }
    const int n = cell_triangles(cube);
    out.counts[at] += n;
    if (n > 0) scratch->keep(c, cube);
  }

  void unit(long k, long u, int member) {
    const sample_planes& g = *planes;
    const long stride = out.stride;
    const long plane = g.nx * g.ny;
    const long first = plane * k;  // index of the plane's first cell
    mtcube cube;
    // A scratch of its own for every unit: the pass then makes the same
    // allocations whichever worker takes which unit.
    unit_scratch scratch;
    unit_scratch* keep = keeping ? &scratch : nullptr;
    area_batch* batch = batches != nullptr ? &batches[member] : nullptr;
    if (by_rows) {
      // Every slot occurs at most once in this plane.
      const long j1 = std::min(g.ny, (u + 1) * unit_size);
      const unsigned long width = static_cast<unsigned long>(out.t1 - out.t0);
      for (long j = u * unit_size; j < j1; ++j) {
        long slot = (first + g.nx * j) % stride;
        if (whole) {
          for (long i = 0; i < g.nx; ++i) {
            if (g.load_cut_cell(i, j, k, cube)) meet(slot, i + g.nx * j, cube, keep, batch);
            if (++slot == stride) slot = 0;
          }
        } else {
          for (long i = 0; i < g.nx; ++i) {
            const long at = slot - out.t0;
            if (static_cast<unsigned long>(at) < width && g.load_cut_cell(i, j, k, cube))
              meet(at, i + g.nx * j, cube, keep, batch);
            if (++slot == stride) slot = 0;
          }
        }
      }
    } else {
      // A slot's cells in this plane, in increasing order.
      const long s1 = std::min(out.t1, out.t0 + (u + 1) * unit_size);
      const long base = first % stride;
      for (long s = out.t0 + u * unit_size; s < s1; ++s) {
        for (long c = (s - base + stride) % stride; c < plane; c += stride) {
          if (g.load_cut_cell(c % g.nx, c / g.nx, k, cube)) meet(s - out.t0, c, cube, keep, batch);
        }
      }
    }
    if (batch != nullptr) flush_cell_areas(*batch, out.areas);
    if (keep != nullptr && (scratch.failed || !kept_cells_store_unit(kept, k, u, scratch.cells.get(), scratch.count))) {
      complete.store(false);
    }
  }

  bool end_plane(long k) {
    if (keeping) kept_cells_end_plane(kept, k, complete.load());
    complete.store(true);
    return true;
  }

  long replay_units(long k) const { return kept->planes[k].nunits; }

  void replay_unit(long k, long u, int) {
    const sample_planes& g = *planes;
    const kept_unit& unit = kept->planes[k].units[u];
    const long first = g.nx * g.ny * k;
    mtcube cube;
    for (long m = 0; m < unit.count; ++m) {
      const kept_cell& cell = unit.cells[m];
      g.load_corners(cell.c % g.nx, cell.c / g.nx, k, cube);
      std::copy(cell.fvals, cell.fvals + 15, cube.fvals);
      out.add((first + cell.c) % out.stride, cube);
    }
  }

  void end_replay(long k) { kept_cells_drop_plane(kept, k); }
};

// The whole walk: a fill with a record replays the planes it kept, then
// every plane not kept is evaluated and walked. A count with a record keeps
// its cut cells. Declines (false) when there is no memory for its planes. A
// stopped walk is taken (true): the pass sees the stop (mt_stop_watch) and
// drops the slots.
bool run_pass(mt_power_map map, const marchingtet_pars& pars, cell_sink* sink) {
  plane_walk w;
  if (!start_walk(&w, pars, make_evaluator(pars.fpars, map), 0, pars.nz)) return false;
  // A small grid's plane is worth only a few members (plane_members); the
  // chunk walk keeps the whole pool, which measured faster on its rows.
  w.members = plane_members(w.planes.samples(false));
  w.told = !sink->part;
  sink->planes = &w.planes;
  sink->members = w.members;
  // The area pass: a queue of cells for each member.
  std::unique_ptr<area_batch[]> batches;
  if (sink->out.kind == pass_kind::area) {
    batches.reset(new (std::nothrow) area_batch[static_cast<size_t>(w.members)]);
    if (batches == nullptr) return false;
    sink->batches = batches.get();
  }
  const long plane = w.planes.nx * w.planes.ny;
  sink->by_rows = plane <= sink->out.stride;
  const bool replay = sink->out.kind == pass_kind::fill && sink->kept != nullptr;
  const long replayed = replay ? sink->kept->planes_kept : 0;
  const walk_end end = replay_planes(&w, sink, replayed, sink->out.stride / plane);
  if (end == walk_end::declined) return false;
  if (end == walk_end::stopped) return true;
  for (long k = 0; k < replayed; ++k) add_reused(w.planes.samples(k == 0));
  // The planes not kept; the fill keeps nothing.
  if (replay) sink->kept = nullptr;
  walk_planes(&w, sink, replayed);
  return true;
}

bool area(mt_power_map map, long stride, const marchingtet_pars& pars, float* partialareas) {
  if (!launch_within_limits(stride, pars)) return false;
  cell_sink sink;
  sink.out = {pass_kind::area, stride, 0, stride};
  sink.out.areas = partialareas;
  std::fill(partialareas, partialareas + stride, 0.0f);
  return run_pass(map, pars, &sink);
}

bool count(mt_power_map map, long stride, const marchingtet_pars& pars, int* counts, mt_count_memory* memory) {
  if (!launch_within_limits(stride, pars)) return false;
  cell_sink sink;
  sink.out = {pass_kind::count, stride, 0, stride};
  sink.out.counts = counts;
  std::fill(counts, counts + stride, 0);
  if (memory != nullptr) {
    if (memory->release != nullptr) memory->release(memory->kept);
    memory->kept = sink.kept = kept_cells_create(map, stride, pars);
    memory->release = sink.kept != nullptr ? kept_cells_release : nullptr;
  }
  return run_pass(map, pars, &sink);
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
  if (!launch_within_limits(stride, pars)) return false;
  // Every slot but the last writes below the last slot's offset.
  populate(triangles, offsets[0], offsets[stride - 1]);
  std::unique_ptr<long[]> cursor(new (std::nothrow) long[static_cast<size_t>(stride)]);
  if (cursor == nullptr) return false;
  std::copy(offsets, offsets + stride, cursor.get());
  cell_sink sink;
  sink.out = {pass_kind::fill, stride, 0, stride};
  sink.out.cursor = cursor.get();
  sink.out.triangles = triangles;
  kept_cells* kept = nullptr;
  if (memory != nullptr && memory->release == kept_cells_release && memory->kept != nullptr &&
      kept_cells_belong(*static_cast<kept_cells*>(memory->kept), map, stride, pars)) {
    kept = static_cast<kept_cells*>(memory->kept);
  }
  sink.kept = kept;
  const bool ran = run_pass(map, pars, &sink);
  if (kept != nullptr) {
    // Replayed planes are given back as the fill goes; the record goes with the fill.
    kept_cells_release(kept);
    memory->kept = nullptr;
    memory->release = nullptr;
  }
  return ran;
}

// A part: the slots t - t0 of the threads t0 <= t < t1.
bool part_within_limits(long stride, const marchingtet_pars& pars, long t0, long t1) {
  return launch_within_limits(stride, pars) && 0 <= t0 && t0 <= t1 && t1 <= stride;
}

}  // namespace

bool part_count(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, int* counts) {
  if (!part_within_limits(stride, pars, t0, t1)) return false;
  std::fill(counts, counts + (t1 - t0), 0);
  cell_sink sink;
  sink.out = {pass_kind::count, stride, t0, t1};
  sink.out.counts = counts;
  sink.whole = t0 == 0 && t1 == stride;
  sink.part = true;
  return run_pass(map, pars, &sink);
}

bool part_fill(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, const long* offsets,
               float* triangles) {
  if (!part_within_limits(stride, pars, t0, t1)) return false;
  std::unique_ptr<long[]> cursor(new (std::nothrow) long[static_cast<size_t>(t1 - t0 + 1)]);
  if (cursor == nullptr) return false;
  std::copy(offsets, offsets + (t1 - t0), cursor.get());
  cell_sink sink;
  sink.out = {pass_kind::fill, stride, t0, t1};
  sink.out.cursor = cursor.get();
  sink.out.triangles = triangles;
  sink.whole = t0 == 0 && t1 == stride;
  sink.part = true;
  return run_pass(map, pars, &sink);
}

const mt_engine engine = {area, count, fill, chunk, chunk_double, part_count, part_fill};

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
