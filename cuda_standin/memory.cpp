// Device memory of the runtime stand-in: host memory blocks tracked by address.
//
// Every block handed out by cudaMalloc is recorded with its size, so that a
// copy or a fill can be checked against the block it touches: the device
// side must lie inside one live block, or the call is refused and nothing is
// written. A zero-byte allocation succeeds with a null pointer and no block,
// as the real runtime may give it. In a lost context every call but cudaFree
// fails with the context's error (cudaFree still releases, so that tests can
// count what was left behind). Like the runtime, nothing here throws: when
// the record of a new block cannot be allocated, the block is given back and
// the allocation fails.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "cuda_standin/cuda_standin.hpp"
#include "cuda_standin/detail/context.hpp"
#include "cuda_standin/detail/fault_injection.hpp"

namespace {

struct device_heap {
  std::mutex lock;
  std::map<const char*, size_t> blocks;  // base address -> size in bytes
  size_t live_bytes = 0;
  int fail_countdown = 0;       // > 0: the allocation that brings it to 0 fails
  int copy_fail_countdown = 0;  // the same for copies
  cuda_standin::allocation_gate gate = nullptr;
};

device_heap& heap() {
  static device_heap h;
  return h;
}

// True when [p, p + bytes) lies inside one live block. Caller holds the lock.
bool inside_live_block(const device_heap& h, const void* p, size_t bytes) {
  const char* c = static_cast<const char*>(p);
  auto it = h.blocks.upper_bound(c);
  if (it == h.blocks.begin()) return false;
  --it;
  const size_t offset = static_cast<size_t>(c - it->first);
  return offset <= it->second && bytes <= it->second - offset;
}

cudaError_t fail(cudaError_t e) {
  cuda_standin::set_last_error(e);
  return e;
}

}  // namespace

cudaError_t cudaMalloc(void** ptr, size_t bytes) {
  if (ptr == nullptr) return fail(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (cuda_standin::context_error() != cudaSuccess) return fail(cuda_standin::context_error());
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.fail_countdown > 0 && --h.fail_countdown == 0) return fail(cudaErrorMemoryAllocation);
  if (bytes == 0) return cudaSuccess;
  if (h.gate != nullptr && h.gate()) return fail(cudaErrorMemoryAllocation);
  void* block = std::malloc(bytes);
  if (block == nullptr) return fail(cudaErrorMemoryAllocation);
  try {
    h.blocks.emplace(static_cast<const char*>(block), bytes);
  } catch (const std::bad_alloc&) {
    std::free(block);
    return fail(cudaErrorMemoryAllocation);
  }
  h.live_bytes += bytes;
  *ptr = block;
  return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.blocks.find(static_cast<const char*>(ptr));
  if (it == h.blocks.end()) return fail(cudaErrorInvalidDevicePointer);
  h.live_bytes -= it->second;
  h.blocks.erase(it);
  std::free(ptr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  if (cuda_standin::context_error() != cudaSuccess) return fail(cuda_standin::context_error());
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.copy_fail_countdown > 0 && --h.copy_fail_countdown == 0) return fail(cudaErrorInvalidValue);
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
  switch (kind) {
    case cudaMemcpyHostToDevice:
      if (!inside_live_block(h, dst, bytes)) return fail(cudaErrorInvalidValue);
      break;
    case cudaMemcpyDeviceToHost:
      if (!inside_live_block(h, src, bytes)) return fail(cudaErrorInvalidValue);
      break;
    case cudaMemcpyDeviceToDevice:
      if (!inside_live_block(h, src, bytes) || !inside_live_block(h, dst, bytes)) return fail(cudaErrorInvalidValue);
      break;
    default: return fail(cudaErrorInvalidMemcpyDirection);
  }
  std::memmove(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* dev, int value, size_t bytes) {
  if (cuda_standin::context_error() != cudaSuccess) return fail(cuda_standin::context_error());
  if (bytes == 0) return cudaSuccess;
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  if (dev == nullptr || !inside_live_block(h, dev, bytes)) return fail(cudaErrorInvalidValue);
  std::memset(dev, value, bytes);
  return cudaSuccess;
}

namespace cuda_standin {

void device_heap_free(void* ptr) {
  // A GPU's device heap never handed out memory from cudaMalloc: device
  // free() of it is undefined there, at best a kernel fault. So here it is
  // that fault: the memory stays allocated and the context is lost.
  if (ptr != nullptr) detail::set_context_error(cudaErrorLaunchFailure);
}

size_t live_device_bytes() {
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.live_bytes;
}

size_t live_device_blocks() {
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.blocks.size();
}

void fail_device_allocation(int k) {
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  h.fail_countdown = k > 0 ? k : 0;
}

void fail_device_copy(int k) {
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  h.copy_fail_countdown = k > 0 ? k : 0;
}

void set_device_allocation_gate(allocation_gate gate) {
  device_heap& h = heap();
  std::lock_guard<std::mutex> guard(h.lock);
  h.gate = gate;
}

namespace detail {
void clear_memory_faults() {
  fail_device_allocation(0);
  fail_device_copy(0);
}
}  // namespace detail

}  // namespace cuda_standin
