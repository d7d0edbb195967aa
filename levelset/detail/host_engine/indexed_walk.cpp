// The host engine's walk for the indexed mesh (indexed_walk.hpp).
#include "levelset/detail/host_engine/indexed_walk.hpp"

#include <algorithm>
#include <atomic>
#include <climits>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/sampling.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

// The rows of one evaluated plane, taken one at a time by the workers.
struct rows_job {
  const sample_planes* planes;
  mt_lattice_builder* builder;
  long k;
  std::atomic<long> next{0};

  void operator()(int) {
    const sample_planes& g = *planes;
    for (;;) {
      const long j = next.fetch_add(1);
      if (j >= g.ny) break;
      builder->extract_row(j, k, [&](long i, mtcube& cube) { g.load_cell(i, j, k, cube); });
    }
  }
};

}  // namespace

walk_result indexed_walk(mt_power_map map, const marchingtet_pars& pars, mt_lattice_builder& builder,
                         bool (*after_plane)(void* context, long k), void* context) {
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return walk_result::declined;
  if (static_cast<long>(pars.nx) * static_cast<long>(pars.ny) > INT_MAX) return walk_result::declined;
  sample_planes planes;
  if (!planes.allocate(pars)) return walk_result::declined;
  const int members = std::max(1, cuda_standin::pool_size());
  const evaluator eval = make_evaluator(pars.fpars, map);
  for (long k = 0; k < planes.nz; ++k) {
    planes.evaluate(k, k == 0, eval, members);
    rows_job job;
    job.planes = &planes;
    job.builder = &builder;
    job.k = k;
    on_every_worker(members, job);
    if (!builder.number_plane(k)) return walk_result::failed;
    if (after_plane != nullptr && !after_plane(context, k)) return walk_result::stopped;
    planes.next_plane();
  }
  return walk_result::done;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
