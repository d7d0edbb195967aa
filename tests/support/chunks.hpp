// A grid's chunk pass in chunks of a given number of planes, for the chunk
// pass's tests in float and in double precision.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "levelset/chunk_pass.hpp"
#include "util/defs.hpp"

namespace ruvidez_test {

// The chunks of `planes` planes each at p's iteration count, run from the
// last to the first and merged (Result: mt_chunk_result or mt_chunk_result_double).
template <class Result>
Result in_chunks(const ruvidez::fractallevelset::marchingtet_pars& p,
                 const ruvidez::fractallevelset::mt_kernel_set& set, long planes) {
  Result total;
  const long chunks = (p.nz + planes - 1) / planes;
  for (long c = chunks; c-- > 0;) {
    Result part;
    EXPECT_EQ(ruvidez::fractallevelset::mt_chunk_pass_niters(p, set, &p.fpars.niter, 1, c * planes,
                                                             std::min(p.nz + 0L, (c + 1) * planes), &part),
              ruvidez::kelcu_success)
        << part.error;
    ruvidez::fractallevelset::mt_exact_merge(total.area, part.area);
    total.triangles += part.triangles;
    total.cut_cells += part.cut_cells;
  }
  return total;
}

}  // namespace ruvidez_test
