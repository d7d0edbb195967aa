// The host engine's sharing of a phase's units among the pool's threads:
// every unit is done exactly once, whoever takes it, and a thread takes its
// own band before anyone else's.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/banded_units.hpp"

namespace {

using ruvidez::fractallevelset::host_engine::banded_units;

// More members than threads or than bands leaves bands without a thread of
// their own, which the others must then finish.
TEST(BandedUnits, EveryUnitIsTakenOnceOnThePool) {
  const int pool = cuda_standin::pool_size();
  for (const long units : {0L, 1L, 5L, 63L, 64L, 65L, 1000L, 100003L}) {
    for (const int members : {1, 2, pool, 64, 200}) {
      struct job {
        banded_units shared;
        std::vector<std::atomic<int>> taken;
      } j;
      j.shared.share(units, members);
      j.taken = std::vector<std::atomic<int>>(static_cast<size_t>(units));
      cuda_standin::run_blocks(
          static_cast<unsigned int>(pool),
          [](void* context, unsigned int) {
            job& j = *static_cast<job*>(context);
            for (long u = j.shared.take(); u >= 0; u = j.shared.take()) j.taken[static_cast<size_t>(u)] += 1;
          },
          &j);
      long wrong = 0;
      for (const std::atomic<int>& t : j.taken) wrong += t.load() != 1;
      EXPECT_EQ(wrong, 0) << units << " units among " << members << " members";
      EXPECT_EQ(j.shared.take(), -1);
    }
  }
}

// The launching thread is place 0: alone it takes the first band in order,
// then the others', band after band.
TEST(BandedUnits, AThreadTakesItsOwnBandFirst) {
  banded_units shared;
  shared.share(100, 4);
  std::vector<long> order;
  for (long u = shared.take(); u >= 0; u = shared.take()) order.push_back(u);
  ASSERT_EQ(order.size(), 100u);
  for (long u = 0; u < 100; ++u) EXPECT_EQ(order[static_cast<size_t>(u)], u);
}

}  // namespace
