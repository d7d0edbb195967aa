// ruvidez_selfcheck NAME...: runs the named self-checks in the order given.
// With no name it lists the available ones, one a line. An unknown name is
// reported on standard error and makes the exit status 2 (the others still run).
#include <cstdio>
#include <map>

#include "selfcheck_arguments.hpp"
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
  std::vector<std::string> names;
  for (const auto& c : checks) names.push_back(c.name);
  const selfcheck::run_plan plan = selfcheck::plan_arguments(argc, argv, names);
  switch (plan.what) {
    case selfcheck::action::list:
      for (const auto& name : names) std::printf("%s\n", name.c_str());
      return 0;
    case selfcheck::action::help: std::fputs(selfcheck::usage_text().c_str(), stdout); return 0;
    case selfcheck::action::run: break;
  }
  for (const selfcheck::step& s : plan.steps) {
    if (s.check < 0) {
      std::fflush(stdout);
      std::fputs(selfcheck::unknown_check_message(s.name).c_str(), stderr);
      continue;
    }
    checks[static_cast<size_t>(s.check)].run();
    std::fflush(stdout);
  }
  return plan.status;
}
