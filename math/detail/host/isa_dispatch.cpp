// Dispatch of the host backend's level-set math to one instruction set.
//
// The set is chosen at the first call: the first of all_host_isas that this
// build holds (the list CMake generates, ruvidez/host_isas.inc) and the
// processor runs, or the one RUVIDEZ_HOST_ISA names when it is one of those
// (another value is named on standard error and the first is used).
// The choice depends only on the machine and the environment, so every run
// on one machine computes the same bits.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <sleef.h>

#include "math/detail/devmath_scalar.hpp"
#include "math/device_math.hpp"
#include "util/printable.hpp"

// sleef.h declares SLEEF's purecfma functions only where it sees fast FMA
// (FP_FAST_FMA: aarch64, or a file compiled for AVX2); on x86-64 this file
// is compiled for the baseline (it runs before any check) and calls them
// only where the dispatcher has seen FMA. Their declarations there, with
// SLEEF's own names and types:
#ifndef FP_FAST_FMA
extern "C" {
double Sleef_finz_acosd1_u10purecfma(double);
double Sleef_finz_atan2d1_u10purecfma(double, double);
Sleef_double_2 Sleef_finz_sincosd1_u10purecfma(double);
}
#endif

namespace ruvidez {
namespace devmath {
namespace {

// The table of isa when this build holds it, else null.
const scalar_functions* built(host_isa isa) {
  switch (isa) {
#define RUVIDEZ_HOST_ISA(name) \
  case host_isa::name:         \
    return &scalar_functions_##name;
#include "ruvidez/host_isas.inc"
#undef RUVIDEZ_HOST_ISA
    default: return nullptr;
  }
}

#if defined(__x86_64__)
// The state components the operating system saves on a context switch
// (XCR0), readable only where it has enabled XSAVE (CPUID.1:ECX.OSXSAVE).
// Without a component saved, its registers are not usable even where the
// processor has the instructions.
uint64_t os_saved_state() {
  unsigned int eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return 0;
  unsigned int lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}
constexpr uint64_t ymm_state = 0x6;   // SSE and AVX registers
constexpr uint64_t zmm_state = 0xE6;  // those, the opmask registers and both halves of the ZMM ones
#endif

bool processor_has_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && (os_saved_state() & ymm_state) == ymm_state;
#else
  return false;
#endif
}

bool processor_has_avx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return processor_has_avx2() && __builtin_cpu_supports("avx512f") && (os_saved_state() & zmm_state) == zmm_state;
#else
  return false;
#endif
}

// SSE2 is part of every x86-64 processor and AdvSIMD of every aarch64 one; a
// build holds only its own architecture's sets, and the portable set runs anywhere.
bool processor_runs(host_isa isa) {
  switch (isa) {
    case host_isa::avx2: return processor_has_avx2();
    case host_isa::avx512: return processor_has_avx512();
    default: return true;
  }
}

host_isa default_isa() {
  for (const host_isa isa : all_host_isas) {
    if (host_isa_supported(isa)) return isa;
  }
  return host_isa::portable;
}

// RUVIDEZ_HOST_ISA names a set this build holds and the processor runs;
// any other value is named in one line on standard error, with the sets it
// could have named, and the default is used. Nothing is allocated: this
// runs inside the first math call.
host_isa initial_isa() {
  const host_isa fallback = default_isa();
  const char* env = std::getenv("RUVIDEZ_HOST_ISA");
  if (env == nullptr) return fallback;
  for (const host_isa isa : all_host_isas) {
    if (std::strcmp(env, host_isa_name(isa)) == 0 && host_isa_supported(isa)) return isa;
  }
  char shown[4 * 60 + 4];
  ruvidez::util::printable_into(shown, sizeof shown, env);
  char names[128] = "";
  for (const host_isa isa : all_host_isas) {
    if (!host_isa_supported(isa)) continue;
    if (names[0] != '\0') std::strncat(names, ", ", sizeof names - std::strlen(names) - 1);
    std::strncat(names, host_isa_name(isa), sizeof names - std::strlen(names) - 1);
  }
  std::fprintf(stderr,
               "ruvidez: RUVIDEZ_HOST_ISA='%s' is not an instruction set this build holds and this processor runs "
               "(%s); using %s\n",
               shown, names, host_isa_name(fallback));
  return fallback;
}

std::atomic<int>& isa_slot() {
  static std::atomic<int> slot{static_cast<int>(initial_isa())};
  return slot;
}

const scalar_functions& active() { return *built(static_cast<host_isa>(isa_slot().load(std::memory_order_relaxed))); }

// The double functions of a family: with fused multiply-adds where the
// active set has them (the processor then runs SLEEF's purecfma code).
bool fused_family(host_isa isa) { return isa == host_isa::avx2 || isa == host_isa::avx512 || isa == host_isa::advsimd; }

// Every NaN result as the default NaN, as for the float functions, so that
// no NaN payload depends on the family or on operand order.
double default_nan(double r) { return r != r ? -__builtin_nan("") : r; }

}  // namespace

double acos(double x) {
  return default_nan(fused_family(active_host_isa()) ? Sleef_finz_acosd1_u10purecfma(x)
                                                     : Sleef_cinz_acosd1_u10purec(x));
}

double atan2(double y, double x) {
  return default_nan(fused_family(active_host_isa()) ? Sleef_finz_atan2d1_u10purecfma(y, x)
                                                     : Sleef_cinz_atan2d1_u10purec(y, x));
}

void sincos(double x, double* s, double* c) {
  const Sleef_double_2 r =
      fused_family(active_host_isa()) ? Sleef_finz_sincosd1_u10purecfma(x) : Sleef_cinz_sincosd1_u10purec(x);
  *s = default_nan(r.x);
  *c = default_nan(r.y);
}

float acosf(float x) { return active().acosf(x); }
float atan2f(float y, float x) { return active().atan2f(y, x); }
float powf(float x, float y) { return active().powf(x, y); }
float sinf(float x) { return active().sinf(x); }
float cosf(float x) { return active().cosf(x); }
void sincosf(float x, float* s, float* c) { active().sincosf(x, s, c); }

host_isa active_host_isa() { return static_cast<host_isa>(isa_slot().load(std::memory_order_relaxed)); }

const char* host_isa_name(host_isa isa) {
  switch (isa) {
    case host_isa::sse2: return "sse2";
    case host_isa::avx2: return "avx2";
    case host_isa::avx512: return "avx512";
    case host_isa::advsimd: return "advsimd";
    case host_isa::advsimdnofma: return "advsimdnofma";
    case host_isa::portable: return "portable";
  }
  return "unknown";
}

bool host_isa_supported(host_isa isa) { return built(isa) != nullptr && processor_runs(isa); }

bool select_host_isa(host_isa isa) {
  if (!host_isa_supported(isa)) return false;
  isa_slot().store(static_cast<int>(isa), std::memory_order_relaxed);
  return true;
}

}  // namespace devmath
}  // namespace ruvidez
