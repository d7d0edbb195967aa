// ruvidez_random_stream [SEED [COUNT]]: writes xoroshiro64** outputs from
// xs64ss_state(SEED) (default 1) to standard output as raw 32-bit words in
// the host's byte order (little-endian on x86-64), COUNT of them or without
// end. Stops quietly when the reader closes the pipe.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "random/kelxoroshiro.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as a failed write instead
  const unsigned int seed = argc > 1 ? static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 0)) : 1u;
  long long remaining = argc > 2 ? std::strtoll(argv[2], nullptr, 0) : -1;
  ruvidez::random::xoroshiro::xs64ss_state state(seed);
  std::vector<unsigned int> block(1 << 16);
  while (remaining != 0) {
    size_t n = block.size();
    if (remaining > 0 && static_cast<long long>(n) > remaining) n = static_cast<size_t>(remaining);
    for (size_t i = 0; i < n; ++i) block[i] = ruvidez::random::xoroshiro::xs64ss_next(&state);
    if (std::fwrite(block.data(), sizeof(unsigned int), n, stdout) != n) return 0;
    if (remaining > 0) remaining -= static_cast<long long>(n);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
