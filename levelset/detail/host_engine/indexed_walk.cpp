// The host engine's walk for the indexed mesh (indexed_walk.hpp): a sink of
// the plane walk whose units are rows, extracted and ranked on the pool's
// workers, and then written with their vertices' numbers, also there,
// plane by plane (lattice_builder.hpp).
#include "levelset/detail/host_engine/indexed_walk.hpp"

#include "levelset/detail/host_engine/plane_walk.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

// Plane k's rows are written (numbers, new vertices, faces) by the units of
// plane k + 1, each before it extracts its own row, so that a plane costs
// one sharing of work among the workers and not two; the last plane's rows
// are written on their own. Plane k goes to the mesh or the sink once they
// are, and before plane k + 1 is laid out, so planes leave in order.
struct rows_sink {
  const sample_planes* planes;
  mt_lattice_builder* builder;
  int members;
  long last;          // the walk's last plane
  long pending = -1;  // the plane laid out whose rows are to be written, or -1

  bool wants(long) const { return true; }
  long begin_plane(long, bool) const { return planes->ny; }

  // Row u into its own buffer: which worker extracts it does not matter.
  void unit(long k, long j, int) {
    if (pending >= 0) builder->write_row(j, pending);
    const sample_planes& g = *planes;
    builder->extract_row(j, k, [&](long i, mtcube& cube) { g.load_cell(i, j, k, cube); });
  }

  bool end_plane(long k) {
    if (pending >= 0 && !builder->hand_over(pending)) return false;
    pending = -1;
    if (!builder->lay_out_plane(k)) return false;
    pending = k;
    if (k < last) return true;
    written_rows job{this};
    job.shared.share(planes->ny, members);
    on_every_worker(members, job);
    pending = -1;
    return builder->hand_over(k);
  }

  // The last plane's rows, shared among the workers.
  struct written_rows {
    rows_sink* sink;
    banded_units shared;

    void operator()(int) {
      for (long j = shared.take(); j >= 0; j = shared.take()) sink->builder->write_row(j, sink->pending);
    }
  };
};

}  // namespace

walk_end indexed_walk(mt_power_map map, const marchingtet_pars& pars, long k0, long k1, mt_lattice_builder& builder) {
  if (!grid_within_limits(pars)) return walk_end::declined;
  plane_walk w;
  if (!start_walk(&w, pars, make_evaluator(pars.fpars, map), k0, k1)) return walk_end::declined;
  rows_sink sink{&w.planes, &builder, w.members, k1 - 1};
  return walk_planes(&w, &sink, k0);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
