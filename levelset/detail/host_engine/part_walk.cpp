// The host engine's part of a mesh pass: the count and fill kernels' slots
// for the threads t0 <= t < t1 of a launch of grid stride S only
// (levelset/kelcufracls_meshpart.hpp).
//
// Thread t's cells are t, t + S, t + 2S, ...; those of the threads t0 ... t1-1
// are the ranges [t0 + m*S, t1 + m*S) of consecutive cells, one per m. A range
// is shorter than S, so each of its cells belongs to another thread (cell
// t + m*S to slot t - t0): its cells can be shared among the workers in any
// way, no slot being touched twice. The ranges are walked in increasing m,
// which is each thread's own order, so the count slots get the threads'
// counts and every thread's triangles go to its cursor in its cells' order,
// bit for bit as in the whole pass (cell_walk.cpp). Each range's planes are
// evaluated as a walk of their own (sampling.hpp), the first with its lower
// samples; memory: the sample planes and, for the fill, a cursor a slot.
#include <algorithm>
#include <atomic>
#include <new>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "levelset/kelcufracls_mtcube.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

// The slots of a part and the step for a cell.
struct part_slots {
  int* counts = nullptr;   // count: slot += the cell's triangles
  long* cursor = nullptr;  // fill: where the slot's next triangle goes
  float* triangles = nullptr;

  void add(long slot, const mtcube& cube) const {
    if (counts != nullptr) {
      counts[slot] += cube.count_triangles();
    } else {
      cube.fill_trianglebuffer(triangles, cursor[slot]);
    }
  }
};

// The cells [begin, end) of one evaluated plane k, a row's length at a time;
// cell c goes to slot c - slot_base.
struct part_plane_job {
  const sample_planes* planes;
  const part_slots* out;
  long k;
  long begin, end;
  long slot_base;
  long unit;
  std::atomic<long> next{0};

  void operator()(int) {
    const sample_planes& g = *planes;
    const long first = g.nx * g.ny * k;
    mtcube cube;
    for (;;) {
      const long c0 = begin + unit * next.fetch_add(1);
      if (c0 >= end) break;
      const long c1 = std::min(end, c0 + unit);
      for (long c = c0; c < c1; ++c) {
        const long local = c - first;
        g.load_cell(local % g.nx, local / g.nx, k, cube);
        out->add(c - slot_base, cube);
      }
    }
  }
};

bool takes(long stride, const marchingtet_pars& pars, long t0, long t1) {
  if (stride < 1 || t0 < 0 || t1 < t0 || t1 > stride) return false;
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return false;
  return static_cast<long>(pars.nx) * static_cast<long>(pars.ny) <= 2147483647L;
}

bool walk_part(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, const part_slots& out) {
  sample_planes planes;
  if (!planes.allocate(pars)) return false;
  const int members = std::max(1, cuda_standin::pool_size());
  const evaluator eval = make_evaluator(pars.fpars, map);
  const long plane = planes.nx * planes.ny;
  const long cells = plane * planes.nz;
  long loaded = -1;  // the plane whose samples the planes hold
  for (long m = 0; t0 < t1 && t0 + m * stride < cells; ++m) {
    const long begin = t0 + m * stride;
    const long end = std::min(cells, t1 + m * stride);
    for (long k = begin / plane; k * plane < end; ++k) {
      // Consecutive ranges may share a plane, or meet at one.
      const bool follows = loaded >= 0 && k == loaded + 1;
      if (follows) planes.next_plane();
      if (k != loaded) planes.evaluate(k, !follows, eval, members);
      loaded = k;
      part_plane_job job;
      job.planes = &planes;
      job.out = &out;
      job.k = k;
      job.begin = std::max(begin, k * plane);
      job.end = std::min(end, (k + 1) * plane);
      job.slot_base = m * stride + t0;
      job.unit = std::max(1L, std::min(planes.nx, (job.end - job.begin) / (8L * members) + 1));
      on_every_worker(members, job);
    }
  }
  return true;
}

}  // namespace

bool part_count(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, int* counts) {
  if (!takes(stride, pars, t0, t1)) return false;
  std::fill(counts, counts + (t1 - t0), 0);
  part_slots out;
  out.counts = counts;
  return walk_part(map, stride, pars, t0, t1, out);
}

bool part_fill(mt_power_map map, long stride, const marchingtet_pars& pars, long t0, long t1, const long* offsets,
               float* triangles) {
  if (!takes(stride, pars, t0, t1)) return false;
  long* cursor = new (std::nothrow) long[static_cast<size_t>(t1 - t0 + 1)];
  if (cursor == nullptr) return false;
  std::copy(offsets, offsets + (t1 - t0), cursor);
  part_slots out;
  out.cursor = cursor;
  out.triangles = triangles;
  const bool ran = walk_part(map, stride, pars, t0, t1, out);
  delete[] cursor;
  return ran;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
