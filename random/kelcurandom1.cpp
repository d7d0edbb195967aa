// The library's global generator state and its seeding. The state is
// constant-initialised to xs64ss_state(0) (s0 = 0xD9C0799C, s1 = 0xAF362E10),
// exactly what rand_seed(0) gives, so it is ready before main.
#include "random/kelcurandom1.hpp"

namespace ruvidez {
namespace random {

xs64ss_state global_randstate = xs64ss_state(0u);

void rand_seed(unsigned int seed) { global_randstate = xs64ss_state(seed); }

}  // namespace random
}  // namespace ruvidez
