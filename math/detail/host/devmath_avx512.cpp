// The host math on AVX-512F. This file is compiled for AVX-512F:
// nothing in it may run before the dispatcher (isa_dispatch.cpp) has
// checked the processor, and it instantiates nothing that other files also
// instantiate (their AVX-512 copies could be the ones the linker keeps).
#pragma GCC target("avx512f,avx2,fma")
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(),
// which its (maybe-)uninitialized warnings report at every inlined use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "math/detail/devmath_lanes.hpp"
#include "math/detail/devmath_vocabulary_avx512.hpp"

namespace ruvidez {
namespace devmath {

const scalar_functions scalar_functions_avx512 = devmath_lane0<vocabulary_avx512>::table();

}  // namespace devmath
}  // namespace ruvidez
