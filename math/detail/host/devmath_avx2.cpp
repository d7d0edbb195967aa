// The host math on AVX2 with FMA. This file is compiled for AVX2 and FMA:
// nothing in it may run before the dispatcher (isa_dispatch.cpp) has
// checked the processor, and it instantiates nothing that other files also
// instantiate (their AVX2 copies could be the ones the linker keeps).
#pragma GCC target("avx2,fma")

#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_avx2.hpp"

namespace ruvidez {
namespace devmath {

const scalar_functions scalar_functions_avx2 = devmath_lane0<vocabulary_avx2>::table();

}  // namespace devmath
}  // namespace ruvidez
