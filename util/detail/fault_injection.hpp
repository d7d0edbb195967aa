// Test hook of the library's host buffers: makes a chosen allocation fail.
// For tests only; not installed.
//
// fail_host_allocation(k) arms the hook: counting from the next call, the k-th
// util::new_host_array (k = 1 is the very next one) returns null as if memory
// were exhausted; later calls succeed again. k <= 0 disarms it. Device
// allocations and copies have their own hooks in the runtime stand-in
// (cuda_standin/detail/fault_injection.hpp).
//
// set_malloc_gate(gate) is for a test program that replaces the global
// operator new to number every allocation of the process in one sequence:
// operator new sees all of the library's allocations but its std::malloc
// buffers (util::host_malloc, util::host_realloc), and each of those asks
// gate() first (from whichever thread makes it) and fails when it answers
// true. A null gate removes it.
#pragma once

namespace ruvidez {
namespace util {

void fail_host_allocation(int k);

using malloc_gate = bool (*)();
void set_malloc_gate(malloc_gate gate);

}  // namespace util
}  // namespace ruvidez
