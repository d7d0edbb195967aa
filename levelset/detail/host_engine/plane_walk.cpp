// The host engine's plane walk (plane_walk.hpp): its start and its reports.
#include "levelset/detail/host_engine/plane_walk.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

template <class R>
bool start_walk(plane_walk_of<R>* w, const marchingtet_pars& pars, const evaluator_of<R>& eval, long k0, long k1,
                int value_sets) {
  // Taken before the other fields are set, so a refusal leaves the evaluator, pool size and plane
  // range as they were.
  if (!w->planes.allocate(pars, value_sets)) return false;
  w->eval = eval;
  // At least 1, since cut_into_units divides by 8 * members.
  w->members = std::max(1, cuda_standin::pool_size());
  w->k0 = k0;
  w->k1 = k1;
  return true;
}

template <class R>
bool report_planes(const plane_walk_of<R>& w, long k_end) {
  // A quiet walk must get true, as false would end it as stopped.
  if (!w.told) return true;
  const long plane = w.planes.nx * w.planes.ny;
  // Cells counted from k0: with 12-cell planes, k0 = 2, k1 = 7 and k_end = 4 tell 24 of 60.
  return mt_report_progress((k_end - w.k0) * plane, (w.k1 - w.k0) * plane);
}

// The bodies are in this source file, so other sources can link only to these scalars.
template bool start_walk(plane_walk_of<float>*, const marchingtet_pars&, const evaluator&, long, long, int);
template bool start_walk(plane_walk_of<double>*, const marchingtet_pars&, const double_evaluator&, long, long, int);
template bool report_planes(const plane_walk_of<float>&, long);
template bool report_planes(const plane_walk_of<double>&, long);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
