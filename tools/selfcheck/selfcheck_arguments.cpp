// Reading the command line of ruvidez_selfcheck (see selfcheck_arguments.hpp).
#include "selfcheck_arguments.hpp"

#include <algorithm>

#include "util/printable.hpp"

namespace selfcheck {

// Each argument becomes one step in command-line order, repeats included. With names {a, b}, the
// arguments "b x" give steps {1, b} and {-1, x} and status 2.
run_plan plan_arguments(int argc, const char* const* argv, const std::vector<std::string>& names) {
  run_plan plan;
  if (argc < 2) return plan;
  const std::string first = argv[1];
  // Only the first argument can ask for help; a later "--help" is looked up as a check name.
  if (first == "--help" || first == "-h") {
    plan.what = action::help;
    return plan;
  }
  plan.what = action::run;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const auto it = std::find(names.begin(), names.end(), name);
    const int check = it == names.end() ? -1 : static_cast<int>(it - names.begin());
    // An unknown name does not end the loop, so later names still get their steps.
    if (check < 0) plan.status = 2;
    plan.steps.push_back({check, name});
  }
  return plan;
}

// The message ends in its own newline.
std::string unknown_check_message(const std::string& name) {
  return "ruvidez_selfcheck: unknown self-check '" + ruvidez::util::printable(name) +
         "' (run without arguments for the list)\n";
}

std::string usage_text() {
  return "usage: ruvidez_selfcheck [NAME...]\n"
         "Runs the named self-checks of the ruvidez library in the order given;\n"
         "with no name, lists them one a line.\n";
}

}  // namespace selfcheck
