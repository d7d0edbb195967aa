// Implementation detail of the host backend's math: the table of scalar
// entry points that one instruction set provides (math/detail/host/devmath_<isa>.cpp),
// and the tables the build holds, for the dispatcher (host/isa_dispatch.cpp).
// Declarations only: this header is included by files compiled for a wider
// instruction set than the baseline.
#pragma once

namespace ruvidez {
namespace devmath {

struct scalar_functions {
  const char* name;
  float (*acosf)(float);
  float (*atan2f)(float, float);
  float (*powf)(float, float);
  float (*sinf)(float);
  float (*cosf)(float);
  void (*sincosf)(float, float*, float*);
};

// One table per vocabulary; a build defines those of the vocabularies it
// holds (the list CMake generates, ruvidez/host_isas.inc).
extern const scalar_functions scalar_functions_sse2;
extern const scalar_functions scalar_functions_avx2;
extern const scalar_functions scalar_functions_avx512;
extern const scalar_functions scalar_functions_advsimd;
extern const scalar_functions scalar_functions_advsimdnofma;
extern const scalar_functions scalar_functions_portable;

}  // namespace devmath
}  // namespace ruvidez
