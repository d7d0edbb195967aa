// Processor-time clock used to time GPU passes and buffer fills.
#pragma once

#include "util/defs.hpp"

namespace ruvidez {
namespace util {

// Processor time used so far by the whole process, in milliseconds: clock()
// converted to double, divided by 1000000.0, then multiplied by 1000.0. All
// threads of the process add up, and time spent blocked does not count.
double time_msec();

}  // namespace util
}  // namespace ruvidez
