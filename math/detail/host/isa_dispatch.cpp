// Dispatch of the host backend's level-set math to one instruction set.
//
// The set is chosen at the first call: AVX2 when the processor (and the
// operating system) supports AVX2 and FMA, SSE2 otherwise, or what
// RUVIDEZ_HOST_ISA names ("sse2" or "avx2"; an unsupported or unknown name is
// ignored). The choice depends only on the machine and the environment, so
// every run on one machine computes the same bits.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "math/detail/devmath_scalar.hpp"
#include "math/kelcu_devmath.hpp"

namespace ruvidez {
namespace devmath {
namespace {

bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

host_isa initial_isa() {
  const bool avx2 = processor_has_avx2();
  if (const char* env = std::getenv("RUVIDEZ_HOST_ISA")) {
    if (std::strcmp(env, "sse2") == 0) return host_isa::sse2;
    if (std::strcmp(env, "avx2") == 0 && avx2) return host_isa::avx2;
  }
  return avx2 ? host_isa::avx2 : host_isa::sse2;
}

std::atomic<int>& isa_slot() {
  static std::atomic<int> slot{static_cast<int>(initial_isa())};
  return slot;
}

const scalar_functions& active() {
  return isa_slot().load(std::memory_order_relaxed) == static_cast<int>(host_isa::avx2) ? scalar_functions_avx2
                                                                                        : scalar_functions_sse2;
}

}  // namespace

float acosf(float x) { return active().acosf(x); }
float atan2f(float y, float x) { return active().atan2f(y, x); }
float powf(float x, float y) { return active().powf(x, y); }
float sinf(float x) { return active().sinf(x); }
float cosf(float x) { return active().cosf(x); }
void sincosf(float x, float* s, float* c) { active().sincosf(x, s, c); }

host_isa active_host_isa() { return static_cast<host_isa>(isa_slot().load(std::memory_order_relaxed)); }

const char* host_isa_name(host_isa isa) {
  return isa == host_isa::avx2 ? scalar_functions_avx2.name : scalar_functions_sse2.name;
}

bool host_isa_supported(host_isa isa) { return isa == host_isa::sse2 || processor_has_avx2(); }

bool select_host_isa(host_isa isa) {
  if (!host_isa_supported(isa)) return false;
  isa_slot().store(static_cast<int>(isa), std::memory_order_relaxed);
  return true;
}

}  // namespace devmath
}  // namespace ruvidez
