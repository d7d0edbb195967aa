// Self-check of cucomp64: sizes in bits (three lines), the four operations on
// (1, 1) and (1, -1), and the polar form of (1, 1). The lines are compared
// verbatim by users, so their formats are fixed.
#include "math/kelcu_comp64.hpp"

#include <cstdio>

#include "util/messages.hpp"

namespace ruvidez {
namespace cmp {

void test_cucomp64_1() {
  util::print_message("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  util::print_message("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  util::print_message("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));

  const cucomp64 a(1.0f, 1.0f);
  const cucomp64 b(1.0f, -1.0f);
  cucomp64 c;
  util::print_message("a=%1.4f + %1.4fi\n", static_cast<double>(a[0]), static_cast<double>(a[1]));
  util::print_message("b=%1.4f + %1.4fi\n", static_cast<double>(b[0]), static_cast<double>(b[1]));
  c = a + b;
  util::print_message("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a - b;
  util::print_message("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a * b;
  util::print_message("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  c = a / b;
  util::print_message("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
  util::print_message("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
  util::print_message("abs(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace cmp
}  // namespace ruvidez
