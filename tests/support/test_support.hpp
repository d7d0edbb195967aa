// Helpers shared by the test suites: device presence, captured standard
// output, scratch directories and running the built programs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "math/exact_sum.hpp"

namespace ruvidez_test {

// Skips the current test, with the reason, when the library's kernels cannot
// run: no GPU, no code in this build for the GPU there is, or a lost context.
#define RUVIDEZ_REQUIRE_DEVICE()                                         \
  do {                                                                   \
    const std::string ruvidez_unusable = ruvidez::gpu_unusable_reason(); \
    if (!ruvidez_unusable.empty()) GTEST_SKIP() << ruvidez_unusable;     \
  } while (0)

// True when kernels compute with the host's arithmetic, so that a kernel's
// results equal the same code run on the host bit for bit: on the host
// backend. A GPU fuses multiply-adds (a grid corner becomes fma(m, h, lower))
// and has its own math library, so device results match the host's only to
// within the rounding that the quantity compared amplifies.
#if defined(RUVIDEZ_BACKEND_CUDA)
constexpr bool kernels_round_as_the_host = false;
#else
constexpr bool kernels_round_as_the_host = true;
#endif

// Runs body and returns the library's messages it printed (util/messages.hpp),
// which go to standard output when nobody takes them.
std::string capture_stdout(const std::function<void()>& body);
// What body wrote to standard error (C stdio), from its descriptor.
std::string capture_stderr(const std::function<void()>& body);

// A fresh directory under the system's temporary directory, removed with its contents.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct command_result {
  int status;          // exit status, or -1 when the command could not run
  std::string output;  // standard output
};

// Runs a shell command line and collects its standard output.
command_result run_command(const std::string& command);

struct program_run {
  int status;  // exit status, or -1 when the command could not run or was killed
  std::string out;
  std::string err;
};

// Runs a shell command line and collects its standard output and standard error apart.
program_run run_capturing(const std::string& command);

// Whether this process may make a private mount namespace (unshare -m) and mount there:
// root in a container that allows it. Tests that need one skip with a message otherwise.
bool private_mounts_available();

// Runs a shell script in a private mount namespace whose /dev is a fresh tmpfs,
// holding only null, zero and full (character devices, as on any Linux system) and
// the links stdin, stdout, stderr and fd into /proc/self. Whatever the script does
// to that /dev, the machine's own /dev is never touched: the script refuses to run
// unless /dev is the new tmpfs.
program_run run_with_private_dev(const std::string& script);

// Runs command (which redirects its own output) in such a private /dev; the
// result's status is the command's, and its out lists what /dev/null,
// /dev/full and /dev/stdout are afterwards: private_dev_untouched when none
// was replaced.
program_run run_surveying_private_dev(const std::string& command);
extern const char* const private_dev_untouched;

std::string read_file(const std::string& path);

// Path of a built program in the build's bin directory.
std::string program(const std::string& name);
// The exact sum's serialised bytes: two sums hold the same value exactly when these are equal.
std::vector<unsigned char> serialised(const ruvidez::exact_float_sum& s);
// The shell command that runs the program: its path, behind the emulator in a
// cross build whose tests run emulated.
std::string program_command(const std::string& name);

// The runtime stand-in's test hooks, usable from any backend's tests: on the
// cuda backend there is no injection (available() is false) and no count.
bool fault_injection_available();
void fail_device_allocation(int k);  // the k-th next cudaMalloc fails; 0 disarms
void fail_device_copy(int k);        // the k-th next cudaMemcpy fails; 0 disarms
void clear_fault_injection();        // disarms both, and the host allocation hook
size_t live_device_blocks();
// Every cudaMalloc asks gate() first and fails when it answers true (null: no gate).
void set_device_allocation_gate(bool (*gate)());

}  // namespace ruvidez_test

#include "util/detail/fault_injection.hpp"
#include "util/gpu_runtime.hpp"
#include "util/gpu_state.hpp"
