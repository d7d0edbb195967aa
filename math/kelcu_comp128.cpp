// Self-check of cucomp128: sizes in bits, the four operations on (1, 1) and
// (1, -1), and the polar form of (1, 1). The lines are compared verbatim by
// users, so their formats are fixed.
#include "math/kelcu_comp128.hpp"

#include <cstdio>

#include "util/messages.hpp"

namespace ruvidez {
namespace cmp {

void test_cucomp128_1() {
  util::print_message("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  util::print_message("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  util::print_message("sizeof complex=%ld\n", static_cast<long>(8 * 2 * sizeof(double)));
  util::print_message("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

  const cucomp128 a(1.0, 1.0);
  const cucomp128 b(1.0, -1.0);
  cucomp128 c;
  util::print_message("a=%1.4f + %1.4fi\n", a[0], a[1]);
  util::print_message("b=%1.4f + %1.4fi\n", b[0], b[1]);
  c = a + b;
  util::print_message("c=a+b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a - b;
  util::print_message("c=a-b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a * b;
  util::print_message("c=a*b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a / b;
  util::print_message("c=a/b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  util::print_message("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
  util::print_message("abs(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace cmp
}  // namespace ruvidez
