// The two kernel sets and their dispatch (kelcufracls_kernelset.hpp).
#include "levelset/kelcufracls_kernelset.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "levelset/kelcufracls_areapass.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_meshpass.hpp"
#include "util/kelcu_launch.hpp"

// The backend's one mark on the mesher: which engine its kernel sets carry.
#if defined(RUVIDEZ_BACKEND_HOST)
#include "levelset/detail/host_engine/host_engine.hpp"
#define RUVIDEZ_MT_ENGINE (&host_engine::engine)
#else
#define RUVIDEZ_MT_ENGINE nullptr
#endif

namespace ruvidez {
namespace fractallevelset {
namespace {

bool enabled_from_environment() {
  const char* env = std::getenv("RUVIDEZ_HOST_ENGINE");
  if (env == nullptr) return true;
  return !(std::strcmp(env, "off") == 0 || std::strcmp(env, "0") == 0);
}

std::atomic<bool>& enabled_flag() {
  static std::atomic<bool> flag{enabled_from_environment()};
  return flag;
}

const mt_engine* engine_of(const mt_kernel_set& kernels) {
  return enabled_flag().load(std::memory_order_relaxed) ? kernels.engine : nullptr;
}

long stride_of(const mt_launch_shape& shape) {
  return static_cast<long>(shape.nblocks) * static_cast<long>(shape.nthreads);
}

// What launch_checked reports after a launch that ran: an error still
// pending from earlier work, as the runtime would report it.
cudaError_t as_launched() {
  cudaDeviceSynchronize();
  return cudaGetLastError();
}

}  // namespace

const mt_kernel_set& mt_standard_kernels() {
  static const mt_kernel_set set = {mt_power_map::standard, marchingtets_gpu_areacount, marchingtets_gpu_tricount,
                                    marchingtets_gpu_meshfill, RUVIDEZ_MT_ENGINE};
  return set;
}

const mt_kernel_set& mt_fastpower_kernels() {
  static const mt_kernel_set set = {mt_power_map::fast, marchingtets_gpu_areacount_fastpower,
                                    marchingtets_gpu_tricount_fastpower, marchingtets_gpu_meshfill_fastpower,
                                    RUVIDEZ_MT_ENGINE};
  return set;
}

cudaError_t mt_run_area(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        float* partialareas) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->area(kernels.map, stride_of(shape), pars, partialareas)) return as_launched();
  return launch_checked(kernels.area, shape.nblocks, shape.nthreads)(pars, partialareas);
}

cudaError_t mt_run_count(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                         int* counts) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->count(kernels.map, stride_of(shape), pars, counts)) return as_launched();
  return launch_checked(kernels.count, shape.nblocks, shape.nthreads)(pars, counts);
}

cudaError_t mt_run_fill(const mt_kernel_set& kernels, const marchingtet_pars& pars, const mt_launch_shape& shape,
                        const long* offsets, float* triangles) {
  const mt_engine* engine = engine_of(kernels);
  if (engine != nullptr && engine->fill(kernels.map, stride_of(shape), pars, offsets, triangles)) return as_launched();
  return launch_checked(kernels.fill, shape.nblocks, shape.nthreads)(pars, offsets, triangles);
}

bool set_accelerated_kernels(bool enabled) { return enabled_flag().exchange(enabled); }

bool accelerated_kernels_enabled() { return enabled_flag().load(); }

}  // namespace fractallevelset
}  // namespace ruvidez
