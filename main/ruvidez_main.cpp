// ruvidez: runs the Hausdorff experiment and prints its table on standard output.
// Takes no arguments (any given are ignored), reads no input. Exit status 0
// when every run's area pass worked; 1 when any failed (its row is printed
// all the same, with what the pass gave, and one line on standard error
// says how many failed).
#include <cstdio>

#include "levelset/kelcufracls_marchingtets.hpp"

int main() {
  std::puts("KEL Cuda Fractal Levelset Tests.");
  const int failed = ruvidez::fractallevelset::hausdorff_test_checked();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "ruvidez: the table could not be written to standard output\n");
    return 1;
  }
  if (failed > 0) {
    std::fprintf(stderr, "ruvidez: the area pass failed in %d of 20 runs; their rows are not measurements\n", failed);
    return 1;
  }
  return 0;
}
