// The command line of ruvidez_selfcheck, read into a plan before anything runs.
//
// No argument: list the checks. "--help" or "-h" as the first argument: the
// usage text. Otherwise every argument names a check to run, in the order
// given; a name that is no check is a step of its own, reported on standard
// error when its turn comes, and makes the exit status 2 while the others
// still run.
#pragma once

#include <string>
#include <vector>

namespace selfcheck {

enum class action { list, help, run };

struct step {
  int check;         // index into the names the plan was made from, or -1 for an unknown name
  std::string name;  // the argument as given
};

struct run_plan {
  action what = action::list;
  std::vector<step> steps;  // action::run only, one per argument
  int status = 0;           // exit status once the steps have run: 0, or 2 after an unknown name
};

run_plan plan_arguments(int argc, const char* const* argv, const std::vector<std::string>& names);

// The one-line report of an unknown name (with its newline); the name is shown printable.
std::string unknown_check_message(const std::string& name);

std::string usage_text();

}  // namespace selfcheck
