/*
 * Makes host allocations fail on demand: an atomic countdown for arrays, a gate callback for
 * malloc and realloc.
 */
#include "util/host_alloc.hpp"

#include "util/detail/fault_injection.hpp"

#include <atomic>
#include <cstdlib>

namespace ruvidez {
namespace util {
namespace {
std::atomic<int> host_fail_countdown{0};
std::atomic<malloc_gate> gate{nullptr};

bool gate_says_fail() {
  // Loaded once, so a concurrent set_malloc_gate(nullptr) cannot null the pointer between test and
  // call.
  const malloc_gate g = gate.load();
  return g != nullptr && g();
}
}  // namespace

bool host_allocation_should_fail() {
  int c = host_fail_countdown.load();
  while (c > 0) {
    // A failed exchange reloads c; armed with 3, the third call takes 1 to 0 and fails.
    if (host_fail_countdown.compare_exchange_weak(c, c - 1)) return c == 1;
  }
  return false;
}

void fail_host_allocation(int k) { host_fail_countdown.store(k > 0 ? k : 0); }

void set_malloc_gate(malloc_gate g) { gate.store(g); }

void* host_malloc(size_t bytes) { return gate_says_fail() ? nullptr : std::malloc(bytes); }

void* host_realloc(void* p, size_t bytes) { return gate_says_fail() ? nullptr : std::realloc(p, bytes); }

}  // namespace util
}  // namespace ruvidez
