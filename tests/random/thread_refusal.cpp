// pthread_create of this test program: forwards to the next definition (the C
// library's, or a sanitizer's interceptor) unless a refusal is armed. Every
// test of the program goes through it; unarmed it changes nothing.
#include "thread_refusal.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> countdown{0};

bool refuse_this_one() {
  int c = countdown.load();
  while (c > 0) {
    if (countdown.compare_exchange_weak(c, c - 1)) return c == 1;
  }
  return false;
}
}  // namespace

namespace thread_refusal {
void refuse_thread_creation(int k) { countdown.store(k > 0 ? k : 0); }
}  // namespace thread_refusal

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const create_fn next = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuse_this_one()) return EAGAIN;
  return next(thread, attr, start, arg);
}
