// Self-check of the mirrored host/device array.
#include "array/kelcurarray.hpp"
#include "selfcheck_registry.hpp"

RUVIDEZ_SELFCHECK(test_kelcurarray1) { (void)ruvidez::test_kelcurarray1(); }
