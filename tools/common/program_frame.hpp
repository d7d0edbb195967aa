// The frame of a tool's run (ruvidez_mesh, ruvidez_survey): its options
// parsed (a bad one gives "<tool>: <message> (see --help)" on standard error
// and status 2), --help, the run itself, and memory that runs out anywhere
// in it, which ends the run with "<tool>: out of memory; ..." and status 1.
// The records that hold the tools' files close them on the way out (and
// remove a temporary output), so nothing half-written is left behind.
#pragma once

#include <cstdio>
#include <new>
#include <string>

namespace tool_frame {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

template <class Options>
struct program {
  const char* name;           // "ruvidez_mesh"
  const char* out_of_memory;  // the line then, after "<name>: "
  bool (*parse)(int argc, const char* const* argv, Options* options, std::string* error);
  std::string (*usage)();
  int (*run)(const Options& options);  // the exit status
  bool speaks = true;                  // false: a bad option and --help print nothing (ranks of a job but rank 0)
};

template <class Options>
int run_program(const program<Options>& p, int argc, const char* const* argv) {
  try {
    Options options;
    std::string error;
    if (!p.parse(argc, argv, &options, &error)) {
      if (p.speaks) std::fprintf(stderr, "%s: %s (see --help)\n", p.name, error.c_str());
      return exit_usage;
    }
    if (options.help) {
      if (p.speaks) std::fputs(p.usage().c_str(), stdout);
      return exit_done;
    }
    return p.run(options);
  } catch (const std::bad_alloc&) {
    // Standard error is unbuffered: this line needs no memory.
    std::fprintf(stderr, "%s: %s\n", p.name, p.out_of_memory);
    return exit_failed;
  }
}

}  // namespace tool_frame
