// Registry of the stand-in's accelerated kernels: a small fixed table, filled
// once (thread-safe) at the first lookup and only read afterwards.
#include "cuda_standin/accelerated.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace cuda_standin {
namespace {

constexpr int max_entries = 32;

accelerated_kernel entries[max_entries];
int entry_count = 0;

// Only the exact strings "off" and "0" disable the kernels; unset, empty or "OFF" leaves them
// enabled.
bool enabled_from_environment() {
  const char* env = std::getenv("RUVIDEZ_HOST_ENGINE");
  if (env == nullptr) return true;
  return !(std::strcmp(env, "off") == 0 || std::strcmp(env, "0") == 0);
}

// The environment is read once, at the first call; later changes to the variable have no effect.
std::atomic<bool>& enabled_flag() {
  static std::atomic<bool> flag{enabled_from_environment()};
  return flag;
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] { install_accelerated_kernels(); });
}

}  // namespace

// Takes no lock and does not check for duplicates; find_accelerated returns the earliest match.
bool add_accelerated(const accelerated_kernel& entry) {
  if (entry_count >= max_entries) return false;
  entries[entry_count++] = entry;
  return true;
}

const accelerated_kernel* find_accelerated(generic_function kernel) {
  // Tested before install_once, so lookups while disabled never fill the table. Relaxed order
  // suffices because call_once, not this flag, publishes the entries.
  if (!enabled_flag().load(std::memory_order_relaxed)) return nullptr;
  install_once();
  for (int i = 0; i < entry_count; ++i) {
    if (entries[i].kernel == kernel) return &entries[i];
  }
  return nullptr;
}

// Returns the previous setting, so a caller can restore it.
bool set_accelerated_kernels(bool enabled) { return enabled_flag().exchange(enabled); }

bool accelerated_kernels_enabled() { return enabled_flag().load(); }

}  // namespace cuda_standin
