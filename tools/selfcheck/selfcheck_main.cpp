// ruvidez_selfcheck NAME...: runs the named self-checks in the order given.
// With no name it lists the available ones, one a line. An unknown name is
// reported on standard error and makes the exit status 2 (the others still run).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "selfcheck_registry.hpp"

namespace selfcheck {
namespace {
std::map<std::string, check_function>& table() {
  static std::map<std::string, check_function> t;
  return t;
}
}  // namespace

registrar::registrar(const char* name, check_function run) { table()[name] = run; }

std::vector<entry> registered() {
  std::vector<entry> all;
  for (const auto& kv : table()) all.push_back({kv.first, kv.second});
  return all;
}

}  // namespace selfcheck

int main(int argc, char** argv) {
  const auto checks = selfcheck::registered();
  if (argc < 2) {
    for (const auto& c : checks) std::printf("%s\n", c.name.c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::printf(
        "usage: ruvidez_selfcheck [NAME...]\n"
        "Runs the named self-checks of the ruvidez library in the order given;\n"
        "with no name, lists them one a line.\n");
    return 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto it = std::find_if(checks.begin(), checks.end(), [&](const selfcheck::entry& e) { return e.name == argv[i]; });
    if (it == checks.end()) {
      std::fprintf(stderr, "ruvidez_selfcheck: unknown self-check '%s' (run without arguments for the list)\n",
                   argv[i]);
      status = 2;
      continue;
    }
    it->run();
    std::fflush(stdout);
  }
  return status;
}
