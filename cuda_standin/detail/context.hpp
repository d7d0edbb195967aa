// Implementation detail of the runtime stand-in: the context's state, shared
// by its files. A lost context keeps one sticky error (errors.cpp); the
// device's injected faults live in device.cpp, the memory's in memory.cpp,
// and clear_fault_injection resets all three.
#pragma once

#include "cuda_standin/cuda_standin.hpp"

namespace cuda_standin {
namespace detail {

// Makes error the context's sticky error (cudaSuccess gives a working context again).
void set_context_error(cudaError_t error);

// Disarm the hooks of one file.
void clear_memory_faults();
void clear_device_faults();

}  // namespace detail
}  // namespace cuda_standin
