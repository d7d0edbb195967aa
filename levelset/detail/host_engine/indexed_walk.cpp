// The host engine's walk for the indexed mesh (indexed_walk.hpp): a sink of
// the plane walk whose units are rows, extracted and ranked, then written
// row by row with their vertices' numbers, plane by plane, each step on the
// pool's workers (lattice_builder.hpp).
#include "levelset/detail/host_engine/indexed_walk.hpp"

#include <type_traits>

#include "levelset/detail/host_engine/plane_walk.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

// A step over a plane's rows, shared among the workers.
template <class Step>
struct row_step_units {
  Step* step;
  banded_units shared;

  void operator()(int) {
    for (long j = shared.take(); j >= 0; j = shared.take()) (*step)(j);
  }
};

struct rows_sink {
  const sample_planes* planes;
  mt_lattice_builder* builder;
  int members;

  bool wants(long) const { return true; }
  long begin_plane(long, bool) const { return planes->ny; }

  // Row u into its own buffer: which worker extracts it does not matter.
  void unit(long k, long j, int) {
    const sample_planes& g = *planes;
    builder->extract_row(j, k, [&](long i, mtcube& cube) { return g.load_cut_cell(i, j, k, cube); });
  }

  bool end_plane(long k) {
    return builder->number_plane(k, [this](auto&& step) {
      row_step_units<std::remove_reference_t<decltype(step)>> job;
      job.step = &step;
      job.shared.share(planes->ny, members);
      on_every_worker(members, job);
    });
  }
};

}  // namespace

walk_end indexed_walk(mt_power_map map, const marchingtet_pars& pars, long k0, long k1, mt_lattice_builder& builder) {
  if (!grid_within_limits(pars)) return walk_end::declined;
  plane_walk w;
  if (!start_walk(&w, pars, make_evaluator(pars.fpars, map), k0, k1)) return walk_end::declined;
  rows_sink sink{&w.planes, &builder, w.members};
  return walk_planes(&w, &sink, k0);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
