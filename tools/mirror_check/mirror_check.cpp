// ruvidez_mirror_check: checks, bit for bit, the symmetries of the host math
// that make the host engine's mirror samples exact (docs/exact_shortcuts.md):
//
//   sinf(-a) == -sinf(a) and cosf(-a) == cosf(a) for every finite float a
//   (both halves of devmath::sincosf, as every path computes them);
//   atan2f(-y, x) == -atan2f(y, x) for a sample of y and a set of x (SLEEF's
//   source makes this hold for every non-NaN pair; the sample shows the build
//   agrees).
//
//   ruvidez_mirror_check [--stride S] [--threads N] [--isa NAME|all]
//
// With the default stride 1 every one of the 2^31 - 2^23 non-negative
// finite floats a is checked against -a, on every instruction set of the
// build that the processor runs (a few processor minutes each; the work is
// split over N threads, default 6); --isa names one (sse2, avx2, avx512,
// advsimd, advsimdnofma, portable). A larger stride checks every S-th float only. Prints one line a
// check and instruction set, "<check> <isa>: <n> arguments, <m> exceptions",
// and the first exceptions; the exit status is 1 when there is any, 2 on bad
// options.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "math/device_math.hpp"

namespace {

namespace devmath = ruvidez::devmath;

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

constexpr uint32_t first_nonfinite = 0x7F800000u;  // +infinity: the floats below it are +0 and the positive finite ones

struct tally {
  std::atomic<long> arguments{0};
  std::atomic<long> exceptions{0};
  std::atomic<int> shown{0};
};

void report(tally* t, const char* what, float a, float plus, float minus) {
  t->exceptions.fetch_add(1);
  if (t->shown.fetch_add(1) < 5) {
    std::printf("  exception: %s at a = %.9g (0x%08x): f(a) = 0x%08x, f(-a) = 0x%08x\n", what, static_cast<double>(a),
                bits(a), bits(plus), bits(minus));
  }
}

// Threads take consecutive blocks of the non-negative finite floats, every stride-th one.
void check_sincos(long stride, int threads, tally* sin_t, tally* cos_t) {
  constexpr long block = 1L << 20;
  std::atomic<long> next{0};
  auto work = [&] {
    long sin_n = 0, cos_n = 0;
    for (;;) {
      const long b0 = next.fetch_add(block * stride);
      if (b0 >= static_cast<long>(first_nonfinite)) break;
      const long b1 = std::min(b0 + block * stride, static_cast<long>(first_nonfinite));
      for (long u = b0; u < b1; u += stride) {
        const float a = from_bits(static_cast<uint32_t>(u));
        float sp, cp, sm, cm;
        devmath::sincosf(a, &sp, &cp);
        devmath::sincosf(-a, &sm, &cm);
        if (bits(sm) != (bits(sp) ^ 0x80000000u)) report(sin_t, "sinf(-a) != -sinf(a)", a, sp, sm);
        if (bits(cm) != bits(cp)) report(cos_t, "cosf(-a) != cosf(a)", a, cp, cm);
        ++sin_n;
        ++cos_n;
      }
    }
    sin_t->arguments.fetch_add(sin_n);
    cos_t->arguments.fetch_add(cos_n);
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

// y over every (stride * 4099)-th non-negative finite float, x over a set that
// holds both zeros, both infinities, subnormals and ordinary values.
void check_atan2(long stride, tally* t) {
  const float xs[] = {
      0.0f, -0.0f, 1e-45f, -1e-45f, 1e-39f,  -1e-39f,  1e-20f,           -1e-20f,          0.5f, -0.5f, 1.0f, -1.0f,
      3.0f, -3.0f, 1e20f,  -1e20f,  3.4e38f, -3.4e38f, __builtin_inff(), -__builtin_inff()};
  long n = 0;
  for (long u = 0; u < static_cast<long>(first_nonfinite); u += 4099 * stride) {
    const float y = from_bits(static_cast<uint32_t>(u));
    for (const float x : xs) {
      const float plus = devmath::atan2f(y, x);
      const float minus = devmath::atan2f(-y, x);
      if (bits(minus) != (bits(plus) ^ 0x80000000u)) report(t, "atan2f(-y, x) != -atan2f(y, x)", y, plus, minus);
      ++n;
    }
  }
  t->arguments.fetch_add(n);
}

int usage() {
  std::fprintf(stderr, "usage: ruvidez_mirror_check [--stride S] [--threads N] [--isa NAME|all]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long stride = 1;
  int threads = 6;
  std::string isa_name = "all";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--stride" && i + 1 < argc) {
      stride = std::atol(argv[++i]);
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--isa" && i + 1 < argc) {
      isa_name = argv[++i];
    } else {
      return usage();
    }
  }
  bool known = isa_name == "all";
  for (const devmath::host_isa isa : devmath::all_host_isas) known = known || isa_name == devmath::host_isa_name(isa);
  if (stride < 1 || threads < 1 || !known) return usage();

  long exceptions = 0;
  for (const devmath::host_isa isa : devmath::all_host_isas) {
    const char* name = devmath::host_isa_name(isa);
    if (isa_name != "all" && isa_name != name) continue;
    if (!devmath::host_isa_supported(isa) || !devmath::select_host_isa(isa)) {
      if (isa_name != "all") std::printf("%s: not in this build or not run by this processor, not checked\n", name);
      continue;
    }
    tally sin_t, cos_t, atan2_t;
    check_sincos(stride, threads, &sin_t, &cos_t);
    check_atan2(stride, &atan2_t);
    const struct {
      const char* what;
      const tally* t;
    } lines[] = {{"sinf odd", &sin_t}, {"cosf even", &cos_t}, {"atan2f odd in y", &atan2_t}};
    for (const auto& l : lines) {
      std::printf("%s %s: %ld arguments, %ld exceptions\n", l.what, name, l.t->arguments.load(),
                  l.t->exceptions.load());
      exceptions += l.t->exceptions.load();
    }
    std::fflush(stdout);
  }
  return exceptions == 0 ? 0 : 1;
}
