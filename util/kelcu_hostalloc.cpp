/*
 * Counts host allocations down in one shared atomic so that a chosen one fails.
 */
#include "util/kelcu_hostalloc.hpp"

#include "util/detail/fault_injection.hpp"

#include <atomic>

namespace ruvidez {
namespace util {
namespace {
std::atomic<int> host_fail_countdown{0};
}

bool host_allocation_should_fail() {
  int c = host_fail_countdown.load();
  while (c > 0) {
    // Only the caller that moves 1 to 0 gets true; at 0 the loop is skipped.
    if (host_fail_countdown.compare_exchange_weak(c, c - 1)) return c == 1;
  }
  return false;
}

void fail_host_allocation(int k) { host_fail_countdown.store(k > 0 ? k : 0); }

}  // namespace util
}  // namespace ruvidez
