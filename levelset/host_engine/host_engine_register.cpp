// Registers the host engine with the runtime stand-in: the one list of the
// kernels that have an accelerated implementation (cuda_standin/accelerated.hpp).
#if !defined(RUVIDEZ_BACKEND_CUDA)

#include "cuda_standin/accelerated.hpp"
#include "levelset/host_engine/host_engine.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"

namespace cuda_standin {

void install_accelerated_kernels() {
  namespace fl = ruvidez::fractallevelset;
  namespace he = ruvidez::fractallevelset::host_engine;
  register_accelerated(&fl::marchingtets_gpu_areacount, &he::areacount);
  register_accelerated(&fl::marchingtets_gpu_tricount, &he::tricount);
  register_accelerated(&fl::marchingtets_gpu_meshfill, &he::meshfill);
  register_accelerated(&fl::marchingtets_gpu_areacount_fastpower, &he::areacount_fastpower);
  register_accelerated(&fl::marchingtets_gpu_tricount_fastpower, &he::tricount_fastpower);
  register_accelerated(&fl::marchingtets_gpu_meshfill_fastpower, &he::meshfill_fastpower);
}

}  // namespace cuda_standin

#endif
