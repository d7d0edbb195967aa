// The queued triangle areas against the cell mesher, cell by cell: for the
// chunk walk, mt_add_cell_areas's exact sum (its bytes) and its triangle and
// cut-cell counts; for the area pass, float slots that take count_triarea of
// their cells in order (their bytes, which depend on the order of every
// addition), and for the count pass each cell's count_triangles. On cells of a real grid and on cells whose values are
// drawn from the extraction's hard cases (zeros of both signs, NaN, subnormals, huge values, so every sign pattern,
// face case and NaN cut occurs), with cells of several iteration counts or slots interleaved in one queue that fills
// and flushes many times.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "levelset/chunk_pass.hpp"
#include "levelset/detail/host_engine/area_batch.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez::cuvec3f;
using ruvidez::exact_float_bins;
using ruvidez::exact_float_sum;
using ruvidez_test::serialised;

// Feeds `cells` (set c % sets each) to the queue and to mt_add_cell_areas; compares every set.
void expect_same_sums(const std::vector<mtcube>& cells, int sets, const char* what) {
  auto batch = std::make_unique<host_engine::area_batch>();
  std::vector<exact_float_bins> bins(sets);
  std::vector<mt_chunk_counts> counts(sets);
  std::vector<exact_float_sum> want(sets);
  std::vector<mt_chunk_counts> want_counts(sets);
  for (size_t c = 0; c < cells.size(); ++c) {
    const int set = static_cast<int>(c % sets);
    host_engine::add_cell_areas(cells[c], set, *batch, bins.data(), counts[set]);
    mt_add_cell_areas(cells[c], want[set], want_counts[set]);
  }
  host_engine::flush_areas(*batch, bins.data());
  for (int t = 0; t < sets; ++t) {
    EXPECT_EQ(serialised(ruvidez::exact_bins_sum(bins[t])), serialised(want[t])) << what << ", set " << t;
    EXPECT_EQ(counts[t].triangles, want_counts[t].triangles) << what << ", set " << t;
    EXPECT_EQ(counts[t].cut_cells, want_counts[t].cut_cells) << what << ", set " << t;
  }
  EXPECT_GT(want_counts[0].triangles, 3 * host_engine::area_batch::capacity) << what << ": the queue must fill";
}

// Feeds `cells` (slot c % slots each) to the queue, flushing it after every
// `flush_every` cells too, and to slots that add count_triarea; compares
// every slot's bytes.
void expect_same_slots(const std::vector<mtcube>& cells, int slots, size_t flush_every, const char* what) {
  auto batch = std::make_unique<host_engine::area_batch>();
  std::vector<float> got(slots, 0.0f);
  std::vector<float> want(slots, 0.0f);
  for (size_t c = 0; c < cells.size(); ++c) {
    const int slot = static_cast<int>(c % slots);
    host_engine::add_cell_area(cells[c], slot, *batch, got.data());
    want[slot] = want[slot] + cells[c].count_triarea();
    EXPECT_EQ(host_engine::cell_triangles(cells[c]), cells[c].count_triangles()) << what << ", cell " << c;
    if ((c + 1) % flush_every == 0) host_engine::flush_cell_areas(*batch, got.data());
  }
  host_engine::flush_cell_areas(*batch, got.data());
  for (int t = 0; t < slots; ++t) EXPECT_EQ(std::memcmp(&got[t], &want[t], sizeof(float)), 0) << what << ", slot " << t;
}

struct test_cells {
  std::vector<mtcube> grid;
  std::vector<mtcube> hard;
};

test_cells make_cells() {
  test_cells cells;
  marchingtet_pars p = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 16, 16, 16, 8);
  for (long I = 0; I < 16L * 16 * 16; ++I) {
    mtcube cube;
    mtgetcube(p, I, cube);
    cube.eval_function(p.fpars);
    cells.grid.push_back(cube);
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float hard[] = {-1.0f, 1.0f, 0.0f, -0.0f, nan, -nan, 0x1p-149f, -0x1p-140f, 3e38f, -2e38f, 0.5f, -0.25f};
  std::mt19937 gen(424242u);
  for (int c = 0; c < 4000; ++c) {
    mtcube cube;
    cube.corner0 = cuvec3f(-1.0f + (gen() % 1000) * 1e-3f, 0.25f * (gen() % 7), -3e-3f * (gen() % 5));
    cube.corner1 = cube.corner0 + cuvec3f(0x1p-7f, 1.0f / 3.0f, (gen() % 2) != 0 ? 2e-3f : 7.0f);
    // Values mostly of one kind and a few of others, so that cells are cut in many ways.
    const float common = hard[gen() % 12];
    for (float& f : cube.fvals) f = gen() % 3 == 0 ? hard[gen() % 12] : common;
    cells.hard.push_back(cube);
  }
  return cells;
}

TEST(AreaBatch, QueuedAreasGiveTheSumsAndCountsOfTheCellMesher) {
  const test_cells cells = make_cells();
  expect_same_sums(cells.grid, 1, "grid cells, one count");
  expect_same_sums(cells.grid, 3, "grid cells, three counts");
  expect_same_sums(cells.hard, 2, "hard cells");
}

TEST(AreaBatch, QueuedAreasGiveTheSlotsOfTheAreaKernelBitForBit) {
  const test_cells cells = make_cells();
  // One slot takes every cell: the longest chain of additions. Several
  // slots interleave in the queue; flushes between cells of a slot, at
  // times that are not the queue's, leave their order alone.
  const struct {
    const std::vector<mtcube>* cells;
    int slots;
    size_t flush_every;
    const char* what;
  } cases[] = {
      {&cells.grid, 1, 1u << 30, "grid cells, one slot"},
      {&cells.grid, 7, 1u << 30, "grid cells, seven slots"},
      {&cells.grid, 3, 5, "grid cells, three slots, flushed every five cells"},
      {&cells.hard, 1, 1u << 30, "hard cells, one slot"},
      {&cells.hard, 5, 1, "hard cells, five slots, flushed after every cell"},
  };
  for (const auto& c : cases) expect_same_slots(*c.cells, c.slots, c.flush_every, c.what);
}

}  // namespace
