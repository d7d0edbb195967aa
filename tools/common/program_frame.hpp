// The frame of a tool's run (ruvidez_mesh, ruvidez_survey): its options
// parsed (a bad one gives "<tool>: <message> (see --help)" on standard error
// and status 2), --help, the run itself, and memory that runs out anywhere
// in it, which ends the run with "<tool>: out of memory; ..." and status 1.
// In a job of several ranks every rank parses its own options and the ranks
// agree on the outcome before anything else (agree), so that one rank's bad
// option ends every rank, with rank 0's one line naming it.
// The records that hold the tools' files close them on the way out (and
// remove a temporary output), so nothing half-written is left behind.
#pragma once

#include <cstdio>
#include <functional>
#include <new>
#include <string>

namespace tool_frame {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// The one line of a bad option (or of anything refused as a usage error
// that --help explains): "<tool>: <message> (see --help)". Returns exit_usage.
inline int usage_error(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", tool, message.c_str());
  return exit_usage;
}

// Any other one-line failure: "<tool>: <message>". Returns status.
inline int failure(const char* tool, const std::string& message, int status = exit_failed) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return status;
}

// What the options say: run, print --help, or refuse.
enum class options_outcome { run = 0, help = 1, bad = 2 };

template <class Options>
struct program {
  const char* name;           // "ruvidez_mesh"
  const char* out_of_memory;  // the line then, after "<name>: "
  bool (*parse)(int argc, const char* const* argv, Options* options, std::string* error);
  std::string (*usage)();
  int (*run)(const Options& options);  // the exit status
  bool speaks = true;                  // false: a bad option and --help print nothing (ranks of a job but rank 0)
  // The job's outcome from this process's (*message: its reason when bad),
  // with *message then the reason to print; null for a single process.
  std::function<options_outcome(options_outcome mine, std::string* message)> agree;
};

template <class Options>
int run_program(const program<Options>& p, int argc, const char* const* argv) {
  try {
    Options options;
    std::string error;
    options_outcome outcome = options_outcome::run;
    if (!p.parse(argc, argv, &options, &error)) outcome = options_outcome::bad;
    else if (options.help) outcome = options_outcome::help;
    if (p.agree) outcome = p.agree(outcome, &error);
    if (outcome == options_outcome::bad) {
      if (p.speaks) usage_error(p.name, error);
      return exit_usage;
    }
    if (outcome == options_outcome::help) {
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
