// Self-checks of the arrays and device buffers.
#include "array/kelcuarray.hpp"
#include "selfcheck_registry.hpp"

RUVIDEZ_SELFCHECK(test_cuarray) { ruvidez::test_cuarray(); }
