// Self-check of cucomp128: sizes in bits, the four operations on (1, 1) and
// (1, -1), and the polar form of (1, 1). The lines are compared verbatim by
// users, so their formats are fixed.
#include "math/kelcu_comp128.hpp"

#include <cstdio>

namespace ruvidez {
namespace cmp {

void test_cucomp128_1() {
  std::printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
  std::printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
  std::printf("sizeof complex=%ld\n", static_cast<long>(8 * 2 * sizeof(double)));
  std::printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

  const cucomp128 a(1.0, 1.0);
  const cucomp128 b(1.0, -1.0);
  cucomp128 c;
  std::printf("a=%1.4f + %1.4fi\n", a[0], a[1]);
  std::printf("b=%1.4f + %1.4fi\n", b[0], b[1]);
  c = a + b;
  std::printf("c=a+b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a - b;
  std::printf("c=a-b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a * b;
  std::printf("c=a*b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  c = a / b;
  std::printf("c=a/b: c=%1.4f + %1.4fi\n", c[0], c[1]);
  std::printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
  std::printf("abs(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

}  // namespace cmp
}  // namespace ruvidez
