// CPU buffer fills: N draws of one distribution into a host buffer, on up to
// kelcu_defcputhreads (8) worker threads.
//
// The engine asks the thread plan for P workers (at least 1024 elements each,
// two hardware threads left free). With P = 1 the worker runs on the calling
// thread straight from the parent state, which then advances by every draw.
// Otherwise worker j gets the parent with j added to s0 and stepped once
// (rand_state_increment(j, .)), the parent goes through
// rand_state_increment(P, .), and worker j fills the contiguous range
// [j * chunk, (j + 1) * chunk) with chunk = N / P, the last worker up to N.
// The buffer therefore depends on the machine's hardware-thread count.
//
// A worker that cannot be started - its thread object cannot be allocated, or
// the platform refuses the thread - leaves its range unwritten and makes the
// result kelcu_failure; the others still fill their ranges, and every started
// worker is joined before the state table is released. Nothing is thrown. A
// null buffer with N > 0, or a state table that cannot be allocated, gives
// kelcu_failure with nothing drawn and the parent untouched.
#pragma once

#include <thread>

#include "random/kelcurandom1.hpp"
#include "util/defs.hpp"
#include "util/host_alloc.hpp"
#include "util/kelcu_cputhreading.hpp"

namespace ruvidez {
namespace random {

int hbuff_randf(float* buf, int N, xs64ss_state* state = nullptr);
int hbuff_rand(double* buf, int N, xs64ss_state* state = nullptr);
int hbuff_randnf(float* buf, int N, xs64ss_state* state = nullptr);
int hbuff_randn(double* buf, int N, xs64ss_state* state = nullptr);
int hbuff_randint(int* buf, int N, int lo, int hi, xs64ss_state* state = nullptr);

// The range [*start, *end) that worker index of count fills; never past N.
inline void hbuff_worker_range(int index, int count, long N, long* start, long* end) {
  if (N < 0) N = 0;
  long chunk = count > 0 ? N / count : N;
  if (chunk < 1) chunk = 1;
  long s = static_cast<long>(index) * chunk;
  long e = (index == count - 1) ? N : s + chunk;
  if (e > N) e = N;
  if (s > e) s = e;
  *start = s;
  *end = e;
}

// Workers: fill their range from their own state.
template <class T, class Generator>
void rand_threadfunc1(int index, int count, Generator generator, T* buf, long N, xs64ss_state* state) {
  long start, end;
  hbuff_worker_range(index, count, N, &start, &end);
  for (long k = start; k < end; ++k) buf[k] = generator(state);
}

template <class Generator>
void rand_threadfunc2(int index, int count, Generator generator, int* buf, long N, int lo, int hi,
                      xs64ss_state* state) {
  long start, end;
  hbuff_worker_range(index, count, N, &start, &end);
  for (long k = start; k < end; ++k) buf[k] = generator(lo, hi, state);
}

namespace detail {

// Runs job(j, &state j) on P worker threads with states derived from parent.
// Returns kelcu_success, or kelcu_failure when a worker did not start.
template <class Job>
int hbuff_run_workers(int P, xs64ss_state* parent, const Job& job) {
  if (P < 1 || P > kelcu_defcputhreads) return kelcu_failure;  // the thread plan never hands out more
  xs64ss_state* table = util::new_host_array<xs64ss_state>(P);
  if (table == nullptr) return kelcu_failure;
  for (int j = 0; j < P; ++j) {
    table[j] = *parent;
    rand_state_increment(j, &table[j]);
  }
  rand_state_increment(P, parent);

  std::thread* workers[kelcu_defcputhreads] = {};
  int result = kelcu_success;
  for (int j = 0; j < P; ++j) {
    workers[j] = util::new_host_array<std::thread>(1);
    if (workers[j] == nullptr) {
      result = kelcu_failure;
      continue;
    }
    // The platform reports a refused thread (no resources, no permission) by
    // throwing std::system_error; the slot then stays empty like a failed allocation.
    try {
      *workers[j] = std::thread(job, j, &table[j]);
    } catch (...) {
      util::delete_host_array(&workers[j]);
      result = kelcu_failure;
    }
  }
  for (int j = 0; j < P; ++j) {
    if (workers[j] == nullptr) continue;
    workers[j]->join();
    util::delete_host_array(&workers[j]);
  }
  util::delete_host_array(&table);
  return result;
}

}  // namespace detail

// Engines: one-argument generators (randf, rand, randnf, randn) and randint.
template <class Worker, class Generator, class T>
int hbuff_rand_threadedexec(Worker worker, Generator generator, T* buf, long N, xs64ss_state* state) {
  state = rand_state_or_global(state);
  const int P = util::kelcpu_cputhreading_threadplan(static_cast<int>(N));
  if (P <= 1) {
    worker(0, 1, generator, buf, N, state);
    return kelcu_success;
  }
  return detail::hbuff_run_workers(P, state, [&](int j, xs64ss_state* s) { worker(j, P, generator, buf, N, s); });
}

template <class Worker, class Generator>
int hbuff_rand_threadedexec2(Worker worker, Generator generator, int* buf, long N, int lo, int hi,
                             xs64ss_state* state) {
  state = rand_state_or_global(state);
  const int P = util::kelcpu_cputhreading_threadplan(static_cast<int>(N));
  if (P <= 1) {
    worker(0, 1, generator, buf, N, lo, hi, state);
    return kelcu_success;
  }
  return detail::hbuff_run_workers(P, state,
                                   [&](int j, xs64ss_state* s) { worker(j, P, generator, buf, N, lo, hi, s); });
}

}  // namespace random
}  // namespace ruvidez
