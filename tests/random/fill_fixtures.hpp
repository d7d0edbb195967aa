// Shared pieces of the buffer-fill tests: the five distributions as one table
// with their GPU and CPU fills, a sentinel that marks unwritten elements, and
// the expected contents of a GPU fill built on the host from the derivation
// rule (thread j starts from the parent passed through rand_state_increment(j)).
#pragma once

#include <cmath>
#include <vector>

#include "random/kelcurandom1.hpp"
#include "random/kelcurandom1_dbuff.hpp"
#include "random/kelcurandom1_hbuff.hpp"
#include "support/device_vector.hpp"

namespace fill_test {

using ruvidez::random::xs64ss_state;

// Marks elements a fill has not written: NaN for the floating fills, -1 for randint (0 ... 9).
template <class T>
T sentinel() {
  return static_cast<T>(NAN);
}
template <>
inline int sentinel<int>() {
  return -1;
}

inline bool is_sentinel(double v) { return std::isnan(v) || v == -1.0; }

// A fill's status and its buffer, converted to double (exact for every element type).
struct fill_result {
  int status;
  std::vector<double> values;
};

// Elements of the buffer a fill of N runs on: N, or 8 for N <= 0, so that a
// fill that should write nothing has something to spoil.
inline size_t buffer_length(int N) { return N > 0 ? static_cast<size_t>(N) : 8; }

// Runs fill on a device buffer of sentinels (allocated and filled with one
// allocation and one copy before the fill runs); with null_buffer the fill gets a null address.
template <class T, class Fill>
fill_result run_device(int N, Fill fill, bool null_buffer = false) {
  const size_t n = buffer_length(N);
  ruvidez_test::device_vector<T> dev(std::vector<T>(n, sentinel<T>()));
  const int status = fill(null_buffer ? nullptr : dev.ptr, N);
  const std::vector<T> host = dev.read();
  return {status, std::vector<double>(host.begin(), host.end())};
}

template <class T, class Fill>
fill_result run_host(int N, Fill fill, bool null_buffer = false) {
  std::vector<T> host(buffer_length(N), sentinel<T>());
  const int status = fill(null_buffer ? nullptr : host.data(), N);
  return {status, std::vector<double>(host.begin(), host.end())};
}

// One distribution: one draw as a double, its GPU and CPU fills from a parent,
// and whether device math may change its last bits.
struct distribution {
  const char* name;
  bool transcendental;
  double (*draw)(xs64ss_state*);
  fill_result (*gpu)(int N, xs64ss_state* parent, bool null_buffer);
  fill_result (*cpu)(int N, xs64ss_state* parent, bool null_buffer);
};

namespace rr = ruvidez::random;

inline const std::vector<distribution>& distributions() {
  static const std::vector<distribution> all = {
      {"randf", false, [](xs64ss_state* s) { return static_cast<double>(rr::randf(s)); },
       [](int N, xs64ss_state* p, bool nb) {
         return run_device<float>(
             N, [p](float* b, int n) { return rr::dbuff_randf(b, n, p); }, nb);
       },
       [](int N, xs64ss_state* p, bool nb) {
         return run_host<float>(
             N, [p](float* b, int n) { return rr::hbuff_randf(b, n, p); }, nb);
       }},
      {"rand", false, [](xs64ss_state* s) { return rr::rand(s); },
       [](int N, xs64ss_state* p, bool nb) {
         return run_device<double>(
             N, [p](double* b, int n) { return rr::dbuff_rand(b, n, p); }, nb);
       },
       [](int N, xs64ss_state* p, bool nb) {
         return run_host<double>(
             N, [p](double* b, int n) { return rr::hbuff_rand(b, n, p); }, nb);
       }},
      {"randnf", true, [](xs64ss_state* s) { return static_cast<double>(rr::randnf(s)); },
       [](int N, xs64ss_state* p, bool nb) {
         return run_device<float>(
             N, [p](float* b, int n) { return rr::dbuff_randnf(b, n, p); }, nb);
       },
       [](int N, xs64ss_state* p, bool nb) {
         return run_host<float>(
             N, [p](float* b, int n) { return rr::hbuff_randnf(b, n, p); }, nb);
       }},
      {"randn", true, [](xs64ss_state* s) { return rr::randn(s); },
       [](int N, xs64ss_state* p, bool nb) {
         return run_device<double>(
             N, [p](double* b, int n) { return rr::dbuff_randn(b, n, p); }, nb);
       },
       [](int N, xs64ss_state* p, bool nb) {
         return run_host<double>(
             N, [p](double* b, int n) { return rr::hbuff_randn(b, n, p); }, nb);
       }},
      {"randint(0, 10)", false, [](xs64ss_state* s) { return static_cast<double>(rr::randint(0, 10, s)); },
       [](int N, xs64ss_state* p, bool nb) {
         return run_device<int>(
             N, [p](int* b, int n) { return rr::dbuff_randint(b, n, 0, 10, p); }, nb);
       },
       [](int N, xs64ss_state* p, bool nb) {
         return run_host<int>(
             N, [p](int* b, int n) { return rr::hbuff_randint(b, n, 0, 10, p); }, nb);
       }},
  };
  return all;
}

inline xs64ss_state incremented(xs64ss_state s, int k) {
  rr::rand_state_increment(k, &s);
  return s;
}

inline bool same_state(const xs64ss_state& a, const xs64ss_state& b) { return a.s0 == b.s0 && a.s1 == b.s1; }

// Element i of a GPU fill with P threads: draw i / P of thread i % P, whose
// state is the parent passed through rand_state_increment(i % P).
inline std::vector<double> expected_strided(const distribution& d, xs64ss_state parent, int N, int P) {
  std::vector<double> out(static_cast<size_t>(N));
  for (int j = 0; j < P && j < N; ++j) {
    xs64ss_state s = incremented(parent, j);
    for (long i = j; i < N; i += P) out[static_cast<size_t>(i)] = d.draw(&s);
  }
  return out;
}

}  // namespace fill_test
