// Implementation detail of kelcu_devmath.hpp on the host backend: the scalar
// entry points of each instruction set, defined in kelcu_devmath_avx2.cpp and
// kelcu_devmath_sse2.cpp. The AVX2 ones may only be called on a processor
// with AVX2 and FMA. This header holds declarations only, so that it can be
// included by files compiled for a wider instruction set than the baseline.
#pragma once

namespace ruvidez {
namespace devmath {

struct scalar_functions {
  float (*acosf)(float);
  float (*atan2f)(float, float);
  float (*powf)(float, float);
  float (*sinf)(float);
  float (*cosf)(float);
};

extern const scalar_functions scalar_functions_avx2;
extern const scalar_functions scalar_functions_sse2;

}  // namespace devmath
}  // namespace ruvidez
