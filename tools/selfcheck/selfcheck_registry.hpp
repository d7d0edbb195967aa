// Registry of the library's self-check operations, run by name by ruvidez_selfcheck.
//
// Each subsystem lists its self-checks in its own file of this folder:
//   RUVIDEZ_SELFCHECK(test_tetorientation) { ruvidez::fractallevelset::test_tetorientation(); }
#pragma once

#include <string>
#include <vector>

namespace selfcheck {

using check_function = void (*)();

struct entry {
  std::string name;
  check_function run;
};

// All registered checks, sorted by name.
std::vector<entry> registered();

struct registrar {
  registrar(const char* name, check_function run);
};

}  // namespace selfcheck

#define RUVIDEZ_SELFCHECK(name)                                                                \
  static void selfcheck_body_##name();                                                         \
  static const selfcheck::registrar selfcheck_registrar_##name(#name, &selfcheck_body_##name); \
  static void selfcheck_body_##name()
