// The library never fuses a multiplication with an addition: every float
// operation of the host code rounds once, as written, so that every
// instruction set, vocabulary and compiler gives the results the host
// engine's bit-for-bit promises rest on (-ffp-contract=off, and no explicit
// fused intrinsic). SLEEF's own functions may fuse inside; they are not part
// of this library. The one fused operation the library holds is not a
// contraction: the double lanes (double_lanes_avx512.cpp) take the exact
// rounding error a*a - fl(a*a) of x^8's squarings by a fused multiply-
// subtract of packed doubles, which rounds nothing (the double field's tests
// show it gives the split's bits); that object may hold vfmsub...pd and
// nothing else fused. Read from the built library's disassembly, with the
// objdump of the toolchain that built it (also in a cross build).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_support.hpp"

namespace {

TEST(UnfusedArithmetic, TheLibraryHasNoFusedMultiplyAdd) {
  const std::string lib = std::string(RUVIDEZ_BINARY_DIR) + "/libruvidez.a";
  const ruvidez_test::command_result dump =
      ruvidez_test::run_command(std::string(RUVIDEZ_OBJDUMP) + " -d --no-show-raw-insn " + lib);
  if (dump.status != 0 || dump.output.find("file format") == std::string::npos) {
    GTEST_SKIP() << RUVIDEZ_OBJDUMP << " could not read " << lib;
  }
  // x86-64: vfmadd/vfmsub/vfnmadd/vfnmsub...; aarch64: fmadd/fmsub/fnmadd/fnmsub, fmla/fmls.
  const char* fused[] = {"\tvfmadd", "\tvfmsub", "\tvfnmadd", "\tvfnmsub", "\tfmadd",
                         "\tfmsub",  "\tfnmadd", "\tfnmsub",  "\tfmla",    "\tfmls"};
  const std::string error_term_object = "double_lanes_avx512.cpp.o:";
  std::string found;
  std::string object;
  for (size_t line = 0; line < dump.output.size();) {
    const size_t end = std::min(dump.output.find('\n', line), dump.output.size());
    const std::string text = dump.output.substr(line, end - line);
    line = end + 1;
    if (text.find("file format") != std::string::npos) object = text.substr(0, text.find(' '));
    for (const char* op : fused) {
      if (text.find(op) == std::string::npos) continue;
      const bool error_term = text.find("\tvfmsub") != std::string::npos && text.find("pd ") != std::string::npos &&
                              object == error_term_object;
      if (!error_term) found += object + text + "; ";
    }
  }
  EXPECT_EQ(found, "");
}

}  // namespace
