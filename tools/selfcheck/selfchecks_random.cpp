// Self-checks of the random-number generators.
#include "random/kelcurandlcg.hpp"
#include "random/kelcurandom_tests1.hpp"
#include "random/lcg_device_fill.hpp"
#include "selfcheck_registry.hpp"

// Registers the random-number checks, each a static object whose constructor stores the name and
// body in the registry's map before main reads it. test_dbuff_rand_dpr32 is also registered in
// selfchecks_dops.cpp; the map keeps one entry per name and both bodies make the same call, so
// either order gives the same result.
RUVIDEZ_SELFCHECK(kelcurand_tests1) { ruvidez::random::kelcurand_tests1(); }
RUVIDEZ_SELFCHECK(kelcurand_tests1_randstat1) { ruvidez::random::kelcurand_tests1_randstat1(); }
RUVIDEZ_SELFCHECK(kelcurand_tests1_randstat2) { ruvidez::random::kelcurand_tests1_randstat2(); }
RUVIDEZ_SELFCHECK(kelcurand_tests2) { ruvidez::random::kelcurand_tests2(); }
RUVIDEZ_SELFCHECK(kelcurand_tests2_1) { ruvidez::random::kelcurand_tests2_1(); }
RUVIDEZ_SELFCHECK(kelcurand_tests2_2) { ruvidez::random::kelcurand_tests2_2(); }
RUVIDEZ_SELFCHECK(kelcurand_tests2_3) { ruvidez::random::kelcurand_tests2_3(); }
RUVIDEZ_SELFCHECK(kelcurand_tests2_4) { ruvidez::random::kelcurand_tests2_4(); }
RUVIDEZ_SELFCHECK(test_dprg32) { ruvidez::random::lcg::test_dprg32(); }
RUVIDEZ_SELFCHECK(test_dprg64) { ruvidez::random::lcg::test_dprg64(); }
RUVIDEZ_SELFCHECK(test_dbuff_rand_dpr32) { ruvidez::test_dbuff_rand_dpr32(); }
