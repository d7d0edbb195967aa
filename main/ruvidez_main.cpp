// ruvidez: runs the Hausdorff experiment and prints its table on standard output.
// Takes no arguments (any given are ignored), reads no input.
#include <cstdio>

#include "levelset/kelcufracls_marchingtets.hpp"

int main() {
  std::puts("KEL Cuda Fractal Levelset Tests.");
  ruvidez::fractallevelset::hausdorff_test();
  return 0;
}
