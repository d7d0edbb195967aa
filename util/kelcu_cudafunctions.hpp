// GPU error trap: prints a pending runtime error under a caller's label.
#pragma once

#include "util/defs.hpp"
#include "util/gpu_runtime.hpp"

namespace ruvidez {

// Reads (and so clears) the runtime's last error. With none pending returns 0
// and prints nothing; otherwise prints "<label> :<error string>\n" on standard
// output and returns 1. Does not synchronise with the device.
int cuda_errortrap(const char* label);

// Prints an error that the caller already read (or that a checked copy or
// buffer consumed) in the trap's form: "<label> :<error string>\n".
void cuda_errorreport(const char* label, cudaError_t err);

}  // namespace ruvidez
