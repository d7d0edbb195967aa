// Self-checks of the vector, matrix and scalar math: the constant pi and the two complex types.
#include "math/kelcu_comp128.hpp"
#include "math/kelcu_comp64.hpp"
#include "math/kelcumath.hpp"
#include "selfcheck_registry.hpp"

RUVIDEZ_SELFCHECK(test_kelcumath1) { ruvidez::test_kelcumath1(); }
RUVIDEZ_SELFCHECK(test_cucomp128_1) { ruvidez::cmp::test_cucomp128_1(); }
RUVIDEZ_SELFCHECK(test_cucomp64_1) { ruvidez::cmp::test_cucomp64_1(); }
