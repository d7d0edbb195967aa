// Self-check entry points of the dpr generators. The generators themselves are
// header-only (they run in device code); these two have nothing to run.
#include "random/kelcurandlcg.hpp"

namespace ruvidez {
namespace random {
namespace lcg {

void test_dprg32() {}

void test_dprg64() {}

}  // namespace lcg
}  // namespace random
}  // namespace ruvidez
