#include "util/kelcu_util.hpp"

#include <ctime>

namespace ruvidez {
namespace util {

double time_msec() {
  // clock() ticks are microseconds on this platform (CLOCKS_PER_SEC = 1000000);
  // the conversion is written out in this order so readings stay comparable.
  return static_cast<double>(std::clock()) / 1000000.0 * 1000.0;
}

}  // namespace util
}  // namespace ruvidez
