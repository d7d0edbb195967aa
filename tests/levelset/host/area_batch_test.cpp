// The chunk walk's queued triangle areas against mt_add_cell_areas, cell by
// cell: the same exact sum (its bytes), the same triangle and cut-cell
// counts. On cells of a real grid and on cells whose values are drawn from
// the extraction's hard cases (zeros of both signs, NaN, subnormals, huge
// values, so every sign pattern, face case and NaN cut occurs), with cells
// of several iteration counts interleaved in one queue that fills and
// flushes many times.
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

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez::cuvec3f;
using ruvidez::exact_float_bins;
using ruvidez::exact_float_sum;

std::vector<unsigned char> bytes_of(const exact_float_sum& s) {
  std::vector<unsigned char> b(ruvidez::exact_sum_bytes);
  ruvidez::exact_sum_serialise(s, b.data());
  return b;
}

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
    EXPECT_EQ(bytes_of(ruvidez::exact_bins_sum(bins[t])), bytes_of(want[t])) << what << ", set " << t;
    EXPECT_EQ(counts[t].triangles, want_counts[t].triangles) << what << ", set " << t;
    EXPECT_EQ(counts[t].cut_cells, want_counts[t].cut_cells) << what << ", set " << t;
  }
  EXPECT_GT(want_counts[0].triangles, 3 * host_engine::area_batch::capacity) << what << ": the queue must fill";
}

TEST(AreaBatch, QueuedAreasGiveTheSumsAndCountsOfTheCellMesher) {
  std::vector<mtcube> grid_cells;
  marchingtet_pars p = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 16, 16, 16, 8);
  for (long I = 0; I < 16L * 16 * 16; ++I) {
    mtcube cube;
    mtgetcube(p, I, cube);
    cube.eval_function(p.fpars);
    grid_cells.push_back(cube);
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float hard[] = {-1.0f, 1.0f, 0.0f, -0.0f, nan, -nan, 0x1p-149f, -0x1p-140f, 3e38f, -2e38f, 0.5f, -0.25f};
  std::mt19937 gen(424242u);
  std::vector<mtcube> hard_cells;
  for (int c = 0; c < 4000; ++c) {
    mtcube cube;
    cube.corner0 = cuvec3f(-1.0f + (gen() % 1000) * 1e-3f, 0.25f * (gen() % 7), -3e-3f * (gen() % 5));
    cube.corner1 = cube.corner0 + cuvec3f(0x1p-7f, 1.0f / 3.0f, (gen() % 2) != 0 ? 2e-3f : 7.0f);
    // Values mostly of one kind and a few of others, so that cells are cut in many ways.
    const float common = hard[gen() % 12];
    for (float& f : cube.fvals) f = gen() % 3 == 0 ? hard[gen() % 12] : common;
    hard_cells.push_back(cube);
  }
  expect_same_sums(grid_cells, 1, "grid cells, one count");
  expect_same_sums(grid_cells, 3, "grid cells, three counts");
  expect_same_sums(hard_cells, 2, "hard cells");
}

}  // namespace
