// The host engine on the double field (host_engine.hpp:
// evaluate_double_point_list): the double lanes of the active instruction
// set on the worker pool (point_list.hpp), where the set has them.
#include "levelset/detail/host_engine/double_lanes.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/point_list.hpp"
#include "math/device_math.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

bool evaluate_double_point_list(const mt_double_functionpars& fp, mt_power_map map, const double* xyz, double* out,
                                long count) {
#if defined(__x86_64__)
  if (devmath::active_host_isa() != devmath::host_isa::avx512) return false;
  // The lanes' overload without mirror verdicts: a point list has no mirror images to fill.
  using values_only =
      void (*)(const mt_double_functionpars&, mt_power_map, const double*, const double*, const double*, double*, long);
  evaluate_on_pool(fp, map, xyz, out, count, static_cast<values_only>(evaluate_double_lanes_avx512));
  return true;
#else
  (void)fp, (void)map, (void)xyz, (void)out, (void)count;
  return false;
#endif
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
