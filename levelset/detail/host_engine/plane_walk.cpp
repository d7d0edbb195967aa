// The host engine's plane walk (plane_walk.hpp): its start and its reports.
#include "levelset/detail/host_engine/plane_walk.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

bool start_walk(plane_walk* w, const marchingtet_pars& pars, const evaluator& eval, long k0, long k1, int value_sets) {
  if (!w->planes.allocate(pars, value_sets)) return false;
  w->eval = eval;
  w->members = std::max(1, cuda_standin::pool_size());
  w->k0 = k0;
  w->k1 = k1;
  return true;
}

bool report_planes(const plane_walk& w, long k_end) {
  if (!w.told) return true;
  const long plane = w.planes.nx * w.planes.ny;
  return mt_report_progress((k_end - w.k0) * plane, (w.k1 - w.k0) * plane);
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
