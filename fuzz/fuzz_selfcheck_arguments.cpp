// libFuzzer harness of ruvidez_selfcheck's command line. The input is split
// at NUL bytes into arguments. The plan lists the checks for no argument,
// shows the help for a first "--help" or "-h", and otherwise has one step per
// argument, in order, naming the check of that name or none; the status is 2
// exactly when some name is unknown; every report of an unknown name is one
// printable line.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "tools/selfcheck/selfcheck_arguments.hpp"

namespace {

using fuzz_support::fail;

const std::vector<std::string> names = {"test_cuarray", "test_mtcube_triangulation", "test_tetorientation",
                                        "kelcurand_tests1", "test_marchingtets"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz_support::command_line line;
  fuzz_support::split_arguments("ruvidez_selfcheck", data, size, &line);
  const std::vector<std::string>& args = line.args;
  const int argc = line.argc();
  const char* const* argv = line.argv.data();

  const selfcheck::run_plan plan = selfcheck::plan_arguments(argc, argv, names);
  if (argc < 2) {
    if (plan.what != selfcheck::action::list) fail("no argument, yet no list");
    return 0;
  }
  if (args[1] == "--help" || args[1] == "-h") {
    if (plan.what != selfcheck::action::help) fail("'%s' first, yet no help", args[1].c_str());
    return 0;
  }
  if (plan.what != selfcheck::action::run) fail("names given, yet nothing to run");
  if (plan.steps.size() != static_cast<size_t>(argc - 1)) fail("%zu steps for %d names", plan.steps.size(), argc - 1);
  bool unknown = false;
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    const selfcheck::step& s = plan.steps[i];
    if (s.name != args[i + 1]) fail("step %zu names another argument", i);
    if (s.check >= 0) {
      if (static_cast<size_t>(s.check) >= names.size() || names[static_cast<size_t>(s.check)] != s.name) {
        fail("step %zu runs the wrong check", i);
      }
      continue;
    }
    for (const auto& n : names) {
      if (n == s.name) fail("the known check '%s' was taken as unknown", n.c_str());
    }
    unknown = true;
    const std::string message = selfcheck::unknown_check_message(s.name);
    if (message.empty() || message.back() != '\n') fail("the report of an unknown name does not end its line");
    for (size_t k = 0; k + 1 < message.size(); ++k) {
      const unsigned char c = static_cast<unsigned char>(message[k]);
      if (c < 0x20 || c == 0x7f) fail("the report of an unknown name holds a control character");
    }
  }
  if ((plan.status == 2) != unknown || (plan.status != 0 && plan.status != 2)) fail("status %d", plan.status);
  return 0;
}
