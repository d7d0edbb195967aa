// Self-checks of the device-buffer operations and the dpr32 GPU fills.
#include "array/kelcuarray_dops.hpp"
#include "selfcheck_registry.hpp"

RUVIDEZ_SELFCHECK(test_dbuff_rand_dpr32) { ruvidez::test_dbuff_rand_dpr32(); }
