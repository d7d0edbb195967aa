// Whether the library's kernels can run on the current GPU, and the one line
// that says why not.
//
// Every GPU pass of the library asks gpu_ready(pass) before it allocates or
// launches anything. Three things stop every kernel of the process, and each
// makes the pass fail at once with one line instead of a row of zeros:
//   - no GPU device, no driver, or a driver too old for the build's runtime
//     (said in the runtime's own words, with the driver to install). A
//     runtime that cannot start may report its error at every call; such an
//     error is never taken for a lost context;
//   - no code for the device: the build holds machine code for a list of
//     architectures and PTX for the newest of them (CMAKE_CUDA_ARCHITECTURES);
//     a device that is not in the list and older than the PTX gets "no kernel
//     image" at every launch. This is checked once per device, at the first
//     pass, by asking the runtime for a kernel's attributes;
//   - a lost context: a kernel fault or a watchdog kill leaves a sticky error,
//     which the runtime reports again on every later call and which nothing
//     but a reset clears. take_last_error() reads the error of a launch, a
//     copy or an allocation; when a second read still reports an error, the
//     context is marked lost for the rest of the process.
// The host backend's stand-in has all of these (cuda_standin/detail/fault_injection.hpp).
#pragma once

#include <cstddef>
#include <string>

#include "util/gpu_runtime.hpp"

namespace ruvidez {

// Empty when the library's kernels can run on the current device; otherwise
// the reason, one line without its newline.
std::string gpu_unusable_reason();
// The same into buffer (size bytes, always terminated), allocating nothing:
// true when the kernels cannot run, with the reason in buffer; false (and an
// empty buffer) when they can.
bool gpu_unusable_reason(char* buffer, size_t size);

// kelcu_success when the kernels can run; otherwise prints
// "<pass> error: <reason>\n" on standard output and returns kelcu_failure.
// Allocates nothing, so that a pass short of memory still says why it fails.
int gpu_ready(const char* pass);

// Reads and clears the runtime's last error, as cudaGetLastError does, and
// returns it. When a second read still reports an error, that error is
// sticky: the context is lost, and gpu_ready fails from then on. Errors of a
// runtime that could not start (no driver, one too old, no device) are never
// taken for a lost context: they say no context was ever had.
cudaError_t take_last_error();

// True once a sticky error has been seen.
bool gpu_context_lost();

// Forgets a lost context and the per-device code check: for a program that
// has reset the device (cudaDeviceReset), and for tests.
void reset_gpu_state();

}  // namespace ruvidez
