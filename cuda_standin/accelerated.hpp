// Accelerated kernels of the runtime stand-in.
//
// A kernel may have an accelerated implementation: a host function that,
// given the launch's grid and parameters, leaves every output exactly as
// running the kernel's GPU threads would, only faster (the host engine of the
// mesher, levelset/host_engine, is one). launch_kernel looks the kernel up by
// its address and, when an implementation is registered and accelerated
// kernels are enabled, runs it instead of the threads. An implementation may
// decline a launch by returning false (parameters it does not handle, no
// memory for its work buffers); the kernel then runs as written.
//
// The registry is filled once, at the first lookup, by
// install_accelerated_kernels(), which the library's host engine defines.
// Calling it from here keeps the engine's object files in every program that
// launches a kernel, although nothing else refers to them (a static library
// drops unreferenced members).
//
// Switch: RUVIDEZ_HOST_ENGINE=off (or 0) in the environment disables every
// accelerated kernel, so each launch runs the kernels as written;
// set_accelerated_kernels() does the same for tests and benchmarks.
#pragma once

#include <tuple>
#include <type_traits>

namespace cuda_standin {

using generic_function = void (*)();
using accelerated_runner = bool (*)(generic_function impl, unsigned int blocks, unsigned int threads,
                                    const void* params);

struct accelerated_kernel {
  generic_function kernel;
  generic_function impl;
  accelerated_runner run;  // calls impl with the launch's parameter tuple
};

// The registered implementation for kernel, or null (also while disabled).
const accelerated_kernel* find_accelerated(generic_function kernel);

// Adds an entry; returns false when the registry is full.
bool add_accelerated(const accelerated_kernel& entry);

// Enables or disables every accelerated kernel; returns the previous setting.
bool set_accelerated_kernels(bool enabled);
bool accelerated_kernels_enabled();

// Defined by the library's host engine: registers its implementations.
void install_accelerated_kernels();

template <class... Params>
bool run_accelerated(generic_function impl, unsigned int blocks, unsigned int threads, const void* params) {
  using param_tuple = std::tuple<std::decay_t<Params>...>;
  const auto f = reinterpret_cast<bool (*)(unsigned int, unsigned int, Params...)>(impl);
  return std::apply([&](const auto&... p) { return f(blocks, threads, p...); },
                    *static_cast<const param_tuple*>(params));
}

// Registers impl to run in place of kernel. impl receives the grid (blocks,
// threads a block) followed by the kernel's own parameters.
template <class... Params>
bool register_accelerated(void (*kernel)(Params...), bool (*impl)(unsigned int, unsigned int, Params...)) {
  return add_accelerated({reinterpret_cast<generic_function>(kernel), reinterpret_cast<generic_function>(impl),
                          &run_accelerated<Params...>});
}

}  // namespace cuda_standin
