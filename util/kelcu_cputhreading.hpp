// Thread plan of the CPU buffer fills: how many worker threads a job of n
// elements gets. Every worker gets at least 1024 elements, two hardware
// threads are left free, and there are never more than kelcu_defcputhreads (8).
#pragma once

#include "util/defs.hpp"

namespace ruvidez {
namespace util {

// Plan for this machine; asks for the hardware-thread count on every call.
int kelcpu_cputhreading_threadplan(int n);

// The same rule with the hardware-thread count given (0 = cannot tell).
int kelcpu_cputhreading_threadplan_for(int n, int hardware_threads);

}  // namespace util
}  // namespace ruvidez
