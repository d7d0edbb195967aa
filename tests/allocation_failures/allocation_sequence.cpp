// The numbered allocations (allocation_sequence.hpp): replacements of the
// global operator new and delete, and the gates of the library's other two
// allocators.
//
// A block from operator new is [header][the caller's bytes]: the header sits
// just before the caller's pointer and holds the distance back to the start
// of the underlying malloc block (16, or the alignment of an aligned new)
// and the arming the block was allocated under (0: unarmed).
#include "allocation_failures/allocation_sequence.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/test_support.hpp"
#include "util/detail/fault_injection.hpp"

namespace alloc_faults {
namespace {

enum class allocator { host, device };

std::atomic<bool> armed{false};
std::atomic<long> failing{0};
std::atomic<bool> running_out{false};
std::atomic<long> numbered{0};
std::atomic<long> host_numbered{0};
std::atomic<long> device_numbered{0};
std::atomic<bool> fired{false};
std::atomic<std::uint32_t> arming{0};
std::atomic<long> live_of_arming{0};

// Numbers one allocation when armed; true when it is the one that fails.
bool next_fails(allocator a) {
  if (!armed.load()) return false;
  (a == allocator::device ? device_numbered : host_numbered).fetch_add(1);
  const long n = numbered.fetch_add(1) + 1;
  const long k = failing.load();
  if (k == 0 || (running_out.load() ? n < k : n != k)) return false;
  fired.store(true);
  return true;
}

bool host_gate() { return next_fails(allocator::host); }
bool device_gate() { return next_fails(allocator::device); }

struct header {
  std::size_t offset;  // from the malloc block's start to the caller's pointer
  std::uint32_t arming;
  std::uint32_t unused;
};
static_assert(sizeof(header) == 16, "the header keeps the default new alignment");

void* with_header(void* base, std::size_t offset, std::uint32_t tag) {
  void* user = static_cast<char*>(base) + offset;
  header* h = static_cast<header*>(user) - 1;
  h->offset = offset;
  h->arming = tag;
  h->unused = 0;
  if (tag != 0) live_of_arming.fetch_add(1);
  return user;
}

// One attempt: null when the sequence fails it (*injected) or malloc has nothing.
void* try_allocate(std::size_t bytes, std::size_t alignment, bool* injected) {
  *injected = next_fails(allocator::host);
  if (*injected) return nullptr;
  const std::uint32_t tag = armed.load() ? arming.load() : 0;
  // At least one byte after the header, so that the caller's pointer lies
  // inside the block (LeakSanitizer does not count a pointer past its end).
  if (bytes == 0) bytes = 1;
  if (alignment <= sizeof(header)) {
    void* base = std::malloc(sizeof(header) + bytes);
    return base == nullptr ? nullptr : with_header(base, sizeof(header), tag);
  }
  void* base = nullptr;
  if (posix_memalign(&base, alignment, alignment + bytes) != 0) return nullptr;
  return with_header(base, alignment, tag);
}

// The throwing forms: a failure of the sequence throws at once; real
// exhaustion asks the new-handler first, as the standard says.
void* allocate_or_throw(std::size_t bytes, std::size_t alignment) {
  for (;;) {
    bool injected = false;
    void* p = try_allocate(bytes, alignment, &injected);
    if (p != nullptr) return p;
    const std::new_handler handler = std::get_new_handler();
    if (injected || handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(std::size_t bytes, std::size_t alignment) noexcept {
  for (;;) {
    bool injected = false;
    void* p = try_allocate(bytes, alignment, &injected);
    if (p != nullptr || injected) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    try {
      handler();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
}

void release(void* user) noexcept {
  if (user == nullptr) return;
  const header* h = static_cast<header*>(user) - 1;
  if (h->arming != 0 && h->arming == arming.load()) live_of_arming.fetch_sub(1);
  std::free(static_cast<char*>(user) - h->offset);
}

// Plugs the sequence into the library's other allocators before any test runs.
struct gates_installer {
  gates_installer() {
    ruvidez::util::set_malloc_gate(&host_gate);
    ruvidez_test::set_device_allocation_gate(&device_gate);
  }
} const installed;

}  // namespace

void arm(long k, bool run_out) {
  failing.store(k);
  running_out.store(run_out);
  numbered.store(0);
  host_numbered.store(0);
  device_numbered.store(0);
  fired.store(false);
  live_of_arming.store(0);
  arming.fetch_add(1);
  armed.store(true);
}

armed_run disarm() {
  armed.store(false);
  armed_run r;
  r.fired = fired.load();
  r.host = host_numbered.load();
  r.device = device_numbered.load();
  return r;
}

long live_blocks_of_last_arming() { return live_of_arming.load(); }

bool device_allocations_numbered() { return ruvidez_test::fault_injection_available(); }

}  // namespace alloc_faults

using alloc_faults::allocate_or_null;
using alloc_faults::allocate_or_throw;
using alloc_faults::release;

constexpr std::size_t plain = alignof(std::max_align_t);

void* operator new(std::size_t n) { return allocate_or_throw(n, plain); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, plain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n, plain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n, plain); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_or_null(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
