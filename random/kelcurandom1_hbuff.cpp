// The five CPU buffer fills: each picks its worker and generator for the engine.
#include "random/kelcurandom1_hbuff.hpp"

namespace ruvidez {
namespace random {

namespace {

using draw1f = float (*)(xs64ss_state*);
using draw1d = double (*)(xs64ss_state*);
using drawint = int (*)(int, int, xs64ss_state*);

// Each fill pairs a worker template with a generator and hands both to a threaded engine, which
// splits the buffer into ranges and advances the parent state. The engine's result is then reduced
// to success or failure.
int as_status(int engine_result) { return engine_result == kelcu_success ? kelcu_success : kelcu_failure; }

}  // namespace

int hbuff_randf(float* buf, int N, xs64ss_state* state) {
  // With N <= 0 a null buffer passes, because the worker's range is then empty and the pointer is
  // never dereferenced.
  if (buf == nullptr && N > 0) return kelcu_failure;
  return as_status(
      hbuff_rand_threadedexec(rand_threadfunc1<float, draw1f>, draw1f(&randf), buf, N, rand_state_or_global(state)));
}

int hbuff_rand(double* buf, int N, xs64ss_state* state) {
  if (buf == nullptr && N > 0) return kelcu_failure;
  return as_status(hbuff_rand_threadedexec(rand_threadfunc1<double, draw1d>, draw1d(&random::rand), buf, N,
                                           rand_state_or_global(state)));
}

int hbuff_randnf(float* buf, int N, xs64ss_state* state) {
  if (buf == nullptr && N > 0) return kelcu_failure;
  // Each normal takes two generator steps, so 100 elements filled on the calling thread advance
  // the parent by 200.
  return as_status(
      hbuff_rand_threadedexec(rand_threadfunc1<float, draw1f>, draw1f(&randnf), buf, N, rand_state_or_global(state)));
}

int hbuff_randn(double* buf, int N, xs64ss_state* state) {
  if (buf == nullptr && N > 0) return kelcu_failure;
  return as_status(
      hbuff_rand_threadedexec(rand_threadfunc1<double, draw1d>, draw1d(&randn), buf, N, rand_state_or_global(state)));
}

int hbuff_randint(int* buf, int N, int lo, int hi, xs64ss_state* state) {
  if (buf == nullptr && N > 0) return kelcu_failure;
  // The bounds need the second engine, which passes them unchanged to every worker. With lo = 3
  // and hi = 10, an output of 20 gives 3 + 10 % 7 = 6.
  return as_status(hbuff_rand_threadedexec2(rand_threadfunc2<drawint>, drawint(&randint), buf, N, lo, hi,
                                            rand_state_or_global(state)));
}

}  // namespace random
}  // namespace ruvidez
