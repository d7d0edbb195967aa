// The host engine on a list of points (host_engine.hpp: evaluate_point_list):
// the float field's SIMD evaluator on the worker pool (point_list.hpp).
#include "levelset/detail/host_engine/point_list.hpp"

#include "levelset/detail/host_engine/host_engine.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

void evaluate_point_list(const main_functionpars& fp, mt_power_map map, const float* xyz, float* out, long count) {
  evaluate_on_pool(fp, map, xyz, out, count,
                   [](const main_functionpars& f, mt_power_map m, const float* x, const float* y, const float* z,
                      float* values, long n) { evaluate_points(f, m, x, y, z, values, n); });
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
