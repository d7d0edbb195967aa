/*
 * The machine's plan only looks up the hardware threads and leaves the arithmetic to the pure
 * rule.
 */
#include "util/kelcu_cputhreading.hpp"

#include <thread>

namespace ruvidez {
namespace util {

int kelcpu_cputhreading_threadplan_for(int n, int hc) {
  if (n <= 1024) return 1;
  int t = n >> 10;
  if (t >= hc - 1) t = hc - 2;
  // With hc = 0 or 2, t is -2 or 0 here.
  if (t < 1) t = 1;
  if (t > kelcu_defcputhreads) t = kelcu_defcputhreads;
  return t;
}

int kelcpu_cputhreading_threadplan(int n) {
  const int hc = static_cast<int>(std::thread::hardware_concurrency());
  return kelcpu_cputhreading_threadplan_for(n, hc);
}

}  // namespace util
}  // namespace ruvidez
