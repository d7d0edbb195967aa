// The library never fuses a multiplication with an addition: every float
// operation of the host code rounds once, as written, so that every
// instruction set, vocabulary and compiler gives the results the host
// engine's bit-for-bit promises rest on (-ffp-contract=off, and no explicit
// fused intrinsic). SLEEF's own functions may fuse inside; they are not part
// of this library. Read from the built library's disassembly, with the
// objdump of the toolchain that built it (also in a cross build).
#include <gtest/gtest.h>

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
  std::string found;
  for (const char* op : fused) {
    const size_t at = dump.output.find(op);
    if (at != std::string::npos) found += dump.output.substr(at, dump.output.find('\n', at) - at) + "; ";
  }
  EXPECT_EQ(found, "");
}

}  // namespace
