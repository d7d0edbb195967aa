// The host backend's instruction sets for tests that run a computation on
// each: the sets this build holds and the processor runs, and a scope that
// switches every path to one of them and back.
#pragma once

#include <vector>

#include "math/device_math.hpp"

namespace ruvidez_test {

inline std::vector<ruvidez::devmath::host_isa> supported_host_isas() {
  std::vector<ruvidez::devmath::host_isa> isas;
  for (const ruvidez::devmath::host_isa isa : ruvidez::devmath::all_host_isas) {
    if (ruvidez::devmath::host_isa_supported(isa)) isas.push_back(isa);
  }
  return isas;
}

// Every path of a scope uses one instruction set.
struct host_isa_scope {
  ruvidez::devmath::host_isa previous;
  explicit host_isa_scope(ruvidez::devmath::host_isa isa) : previous(ruvidez::devmath::active_host_isa()) {
    ruvidez::devmath::select_host_isa(isa);
  }
  ~host_isa_scope() { ruvidez::devmath::select_host_isa(previous); }
  host_isa_scope(const host_isa_scope&) = delete;
  host_isa_scope& operator=(const host_isa_scope&) = delete;
};

// Whether a set computes with fused multiply-adds: the sets of one family
// give the same bits.
inline bool fuses(ruvidez::devmath::host_isa isa) {
  return isa == ruvidez::devmath::host_isa::avx2 || isa == ruvidez::devmath::host_isa::avx512 ||
         isa == ruvidez::devmath::host_isa::advsimd;
}

}  // namespace ruvidez_test
