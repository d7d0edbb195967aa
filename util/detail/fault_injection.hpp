// Test hook of the library's host buffers: makes a chosen allocation fail.
// For tests only; not installed.
//
// fail_host_allocation(k) arms the hook: counting from the next call, the k-th
// util::new_host_array (k = 1 is the very next one) returns null as if memory
// were exhausted; later calls succeed again. k <= 0 disarms it. Device
// allocations and copies have their own hooks in the runtime stand-in
// (cuda_standin/detail/fault_injection.hpp).
#pragma once

namespace ruvidez {
namespace util {

void fail_host_allocation(int k);

}  // namespace util
}  // namespace ruvidez
