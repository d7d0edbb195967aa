// The host engine's walk over the cells of a launch and the kernels' slots.
//
// A kernel's thread t walks the cells t, t + S, t + 2S, ... (S = blocks x
// threads, the grid stride) and accumulates into its slot t. The engine
// walks the grid one plane of cells (fixed k) at a time, in increasing k,
// which is increasing cell index; so every slot receives its cells in the
// order its thread would visit them, and the slots end up holding the same
// floats, counts and triangles at the same offsets:
//   - area: slot[I mod S] = slot[I mod S] + count_triarea(cell I);
//   - count: slot[I mod S] += count_triangles(cell I);
//   - fill: cell I's triangles at cursor[I mod S], which starts at offsets[t].
// Within a plane the cells are shared among the workers so that no slot is
// touched by two workers: by rows when a plane has at most S cells (each slot
// then occurs once in the plane), otherwise by ranges of slots, each worker
// walking its slots' cells in increasing order. Each cell is met through
// mtcube, the one cell mesher, on a cube whose corners and values are the
// ones the kernel's thread would have (sampling.hpp).
#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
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

// The cells of one evaluated plane, shared out among the workers.
struct plane_job {
  const sample_planes* planes;
  const slots* out;
  long k;
  long units;
  long unit_size;
  bool by_rows;
  std::atomic<long> next{0};

  void operator()(int) {
    const sample_planes& g = *planes;
    const long stride = out->stride;
    const long plane = g.nx * g.ny;
    const long first = plane * k;  // index of the plane's first cell
    mtcube cube;
    for (;;) {
      const long u = next.fetch_add(1);
      if (u >= units) break;
      if (by_rows) {
        // Every slot occurs at most once in this plane.
        const long j1 = std::min(g.ny, (u + 1) * unit_size);
        for (long j = u * unit_size; j < j1; ++j) {
          long slot = (first + g.nx * j) % stride;
          for (long i = 0; i < g.nx; ++i) {
            g.load_cell(i, j, k, cube);
            out->add(slot, cube);
            if (++slot == stride) slot = 0;
          }
        }
      } else {
        // A slot's cells in this plane, in increasing order.
        const long s1 = std::min(stride, (u + 1) * unit_size);
        const long base = first % stride;
        for (long s = u * unit_size; s < s1; ++s) {
          for (long c = (s - base + stride) % stride; c < plane; c += stride) {
            g.load_cell(c % g.nx, c / g.nx, k, cube);
            out->add(s, cube);
          }
        }
      }
    }
  }
};

void walk_plane(const sample_planes& planes, const slots& out, long k, int members) {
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
  on_every_worker(members, job);
}

// Whether the engine takes a launch: counts of at least 1, nx*ny and the
// stride within a 32-bit int.
bool takes(long stride, const marchingtet_pars& pars) {
  if (stride < 1 || stride > INT_MAX) return false;
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return false;
  return static_cast<long>(pars.nx) * static_cast<long>(pars.ny) <= INT_MAX;
}

// The whole launch: every plane in increasing k. Declines (false) when there
// is no memory for its planes.
bool run_pass(mt_power_map map, const marchingtet_pars& pars, const slots& out) {
  sample_planes planes;
  if (!planes.allocate(pars)) return false;
  const int members = std::max(1, cuda_standin::pool_size());
  const evaluator eval = make_evaluator(pars.fpars, map);
  for (long k = 0; k < planes.nz; ++k) {
    planes.evaluate(k, k == 0, eval, members);
    walk_plane(planes, out, k, members);
    mt_report_progress((k + 1) * planes.nx * planes.ny, planes.nz * planes.nx * planes.ny);
    planes.next_plane();
  }
  return true;
}

bool area(mt_power_map map, long stride, const marchingtet_pars& pars, float* partialareas) {
  if (!takes(stride, pars)) return false;
  slots out{pass_kind::area, stride};
  out.areas = partialareas;
  std::fill(partialareas, partialareas + stride, 0.0f);
  return run_pass(map, pars, out);
}

bool count(mt_power_map map, long stride, const marchingtet_pars& pars, int* counts) {
  if (!takes(stride, pars)) return false;
  slots out{pass_kind::count, stride};
  out.counts = counts;
  std::fill(counts, counts + stride, 0);
  return run_pass(map, pars, out);
}

bool fill(mt_power_map map, long stride, const marchingtet_pars& pars, const long* offsets, float* triangles) {
  if (!takes(stride, pars)) return false;
  long* cursor = new (std::nothrow) long[static_cast<size_t>(stride)];
  if (cursor == nullptr) return false;
  std::copy(offsets, offsets + stride, cursor);
  slots out{pass_kind::fill, stride};
  out.cursor = cursor;
  out.triangles = triangles;
  const bool ran = run_pass(map, pars, out);
  delete[] cursor;
  return ran;
}

}  // namespace

const mt_engine engine = {area, count, fill, chunk, part_count, part_fill};

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
