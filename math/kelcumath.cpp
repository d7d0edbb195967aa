// Self-check of the scalar math module: prints the library's pi.
#include "math/kelcumath.hpp"

#include <cstdio>

#include "util/messages.hpp"

namespace ruvidez {

// The 16 decimals show the deliberate last-place offset of pi (…936, not …931).
void test_kelcumath1() { util::print_message("pi = %1.16f\n", pi); }

}  // namespace ruvidez
