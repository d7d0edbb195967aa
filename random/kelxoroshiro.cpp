// The host-only global states of the raw generators and their seed functions.
// Both states are constant-initialised to zero, so they exist before any
// static initialiser of another module could look at them.
#include "random/kelxoroshiro.hpp"

namespace ruvidez {
namespace random {
namespace xoroshiro {

xs64ss_state xs64ss_globalstate;
xs128pp_state xs128pp_globalstate;

void xs64ss_seed(unsigned int seed) { xs64ss_globalstate = xs64ss_state(seed); }

void xs128pp_seed(unsigned long seed) { xs128pp_globalstate = xs128pp_state(seed); }

}  // namespace xoroshiro
}  // namespace random
}  // namespace ruvidez
