// Implementation detail of the host engine: the units of work of one phase,
// shared out among the pool's members so that each thread takes the same
// part of the planes in every phase.
//
// The phases of a plane (its evaluation, its mirror, its sign words, the
// walk over its cells) number their units in the order of the planes' rows,
// and the pool runs them plane after plane. A thread that takes any row
// finds most of the values it reads in other cores' caches and must fetch
// the lines it writes from them; on 15 threads that cost about a sixth of
// the area pass's processor time. So the units are cut into one band per
// member, in order, and each thread takes the units of its own band (by its
// place in the pool, cuda_standin::pool_member) before it helps with the
// others', which keeps the work balanced. Which thread does a unit never
// changes a result: the phases' outputs do not depend on it.
#pragma once

#include <algorithm>
#include <atomic>

#include "cuda_standin/launch.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

class banded_units {
 public:
  // Units 0 ... units - 1 among `members` threads.
  void share(long units, int members) {
    members_ = std::max(1, members);
    nbands_ = static_cast<int>(std::max(1L, std::min<long>({units, members_, max_bands})));
    for (int b = 0; b < nbands_; ++b) {
      bands_[b].next.store(units * b / nbands_, std::memory_order_relaxed);
      bands_[b].end = units * (b + 1) / nbands_;
    }
  }

  // The next unit for the calling thread, or -1 when every unit is taken.
  long take() {
    const int home = static_cast<int>(static_cast<long>(cuda_standin::pool_member() % members_) * nbands_ / members_);
    for (int d = 0; d < nbands_; ++d) {
      band& b = bands_[(home + d) % nbands_];
      if (b.next.load(std::memory_order_relaxed) >= b.end) continue;
      const long u = b.next.fetch_add(1, std::memory_order_relaxed);
      if (u < b.end) return u;
    }
    return -1;
  }

 private:
  static constexpr long max_bands = 64;
  struct alignas(64) band {
    std::atomic<long> next{0};
    long end = 0;
  };
  band bands_[max_bands];
  int members_ = 1;
  int nbands_ = 0;
};

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
