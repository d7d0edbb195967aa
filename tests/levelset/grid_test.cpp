// Cell addressing and the launch frame shared by the mesher's kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "support/grids.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

using ruvidez_test::grid;

// Exact comparison, component by component: 0 and -0 count as the same, and a vector holding a NaN
// is not even the same as itself.
bool same(const cuvec3f& a, const cuvec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(CellAddressing, DefaultRecordHasCornersAtTheOrigin) {
  // A const object without an initialiser compiles only if its type supplies its own defaults, so
  // this line also checks that the record does.
  const marchingtet_pars p;
  EXPECT_TRUE(same(p.lowercorner, cuvec3f()));
  EXPECT_TRUE(same(p.uppercorner, cuvec3f()));
}

TEST(CellAddressing, LinearIndexRunsXFastestThenYThenZ) {
  const marchingtet_pars p = grid({0, 0, 0}, {4, 3, 2}, 4, 3, 2);  // unit cells
  struct index_case {
    long I;
    float i, j, k;
  };
  // The index is i + 4 * (j + 3 * k): 13 = 1 + 4 * (0 + 3 * 1) and 23 = 3 + 4 * (2 + 3 * 1), the
  // last cell. Index 24 is one past the end and is expected to wrap round to cell 0.
  const index_case cases[] = {{0, 0, 0, 0}, {5, 1, 1, 0}, {13, 1, 0, 1}, {23, 3, 2, 1}, {24, 0, 0, 0}};
  for (const index_case& c : cases) {
    mtcube cube;
    // A marker value: addressing fills in the corners and must leave the function values alone.
    cube.fvals[3] = 42.0f;
    mtgetcube(p, c.I, cube);
    EXPECT_TRUE(same(cube.corner0, cuvec3f(c.i, c.j, c.k))) << "index " << c.I;
    EXPECT_TRUE(same(cube.corner1, cuvec3f(c.i + 1, c.j + 1, c.k + 1))) << "index " << c.I;
    EXPECT_EQ(cube.fvals[3], 42.0f) << "addressing touched the values";
  }
}

TEST(CellAddressing, CornersAreLowerPlusMultiplesOfTheCellSize) {
  const marchingtet_pars p = grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 32, 32, 32);
  mtcube first;
  mtgetcube(p, 0, first);
  EXPECT_TRUE(same(first.corner0, p.lowercorner));
  // 1.2f - -1.2f is exactly 2.4f, and dividing by 32 changes only the exponent, so h carries no
  // rounding of its own and the corners can be compared exactly.
  const float h = 2.4f / 32.0f;
  EXPECT_TRUE(same(first.corner1, cuvec3f(-1.2f + h, -1.2f + h, -1.2f + h)));
  mtcube last;
  mtgetcube(p, 32L * 32 * 32 - 1, last);
  // The last cell is (31, 31, 31), so its upper corner lies at multiple 32 of h. Taking one
  // product, rather than adding h 32 times, keeps rounding from piling up.
  const float far = -1.2f + 32.0f * h;
  EXPECT_TRUE(same(last.corner1, cuvec3f(far, far, far)));
  // The grid line N/2 lies exactly on 0: the origin is a corner.
  mtcube centre;
  // Cell (16, 16, 16) has index 16 + 32 * 528 = 16912. The corner matters because the level-set
  // function is NaN at the origin once it iterates, so this common grid does sample that point.
  mtgetcube(p, 16 + 32L * (16 + 32L * 16), centre);
  EXPECT_TRUE(same(centre.corner0, cuvec3f(0, 0, 0)));
  // Neighbours agree bit for bit on their common face.
  const marchingtet_pars q = grid({-0.7f, 0.3f, -1.1f}, {0.9f, 1.7f, 0.2f}, 7, 5, 3);
  for (long I = 0; I + 1 < 7L * 5 * 3; ++I) {
    if ((I + 1) % 7 == 0) continue;
    mtcube a, b;
    mtgetcube(q, I, a);
    mtgetcube(q, I + 1, b);
    // The cell size here, 1.6 / 7 along x, is not exact in float. If one cell's upper face and the
    // next one's lower face were rounded differently, the mesh could open a crack between them.
    ASSERT_EQ(a.corner1.x, b.corner0.x) << "cells " << I << " and " << I + 1;
  }
}

TEST(LaunchFrame, AboutSixteenCellsAThread) {
  struct shape_case {
    int nx, ny, nz;
    int blocks;
  };
  // A block has 256 threads, so at sixteen cells each it takes 4096 cells. 32^3 = 32768 cells fill
  // 8 such blocks and the frame has 9, a spare one included. The pair 3839 and 3840 pins the exact
  // size at which a second block is added, a little before 4096.
  const shape_case cases[] = {{32, 32, 32, 9}, {125, 125, 125, 477}, {512, 512, 512, 32769}, {1, 1, 1, 1},
                              {3839, 1, 1, 1}, {3840, 1, 1, 2},      {64, 64, 64, 65},       {5, 7, 11, 1}};
  for (const shape_case& c : cases) {
    mt_launch_shape s;
    // A refused shape is left unwritten, so the fields may be read only after success.
    ASSERT_TRUE(mt_launch_shape_for(grid({0, 0, 0}, {1, 1, 1}, c.nx, c.ny, c.nz), &s));
    EXPECT_EQ(s.nblocks, c.blocks) << c.nx << "x" << c.ny << "x" << c.nz;
    EXPECT_EQ(s.nthreads, 256);
    EXPECT_EQ(s.total, c.blocks * 256);
    EXPECT_EQ(s.cells, static_cast<long>(c.nx) * c.ny * c.nz);
  }
}

TEST(LaunchFrame, GridsBeyondThirtyTwoBitIndicesAreRefused) {
  struct too_large {
    int nx, ny, nz;
  };
  // The first grid has 2^32 cells in one layer. In the second a layer still fits an int, as
  // 46340^2 = 2147395600, but the whole grid does not. The third has 2^35 cells, which at sixteen
  // a thread needs 2^31 threads, one more than an int can hold.
  for (const too_large& c : {too_large{65536, 65536, 1}, too_large{46340, 46340, 46340}, too_large{2048, 2048, 8192}}) {
    mt_launch_shape s{-1, -1, -1, -1};
    EXPECT_FALSE(mt_launch_shape_for(grid({0, 0, 0}, {1, 1, 1}, c.nx, c.ny, c.nz), &s)) << c.nx << "x" << c.ny;
    EXPECT_EQ(s.nblocks, -1) << "a refused shape must stay untouched";
  }
  mt_launch_shape s;
  // Half the refused depth gives 2^34 cells and 4194305 * 256 = 1073742080 threads, which still
  // fits an int.
  EXPECT_TRUE(mt_launch_shape_for(grid({0, 0, 0}, {1, 1, 1}, 2048, 2048, 4096), &s));
  EXPECT_EQ(s.nblocks, 4194305);
}

// A box is measurable when its lines, cell sizes and their squares are finite floats.
TEST(CellAddressing, BoxesWhoseCellsOverflowAreNotFinite) {
  struct box_case {
    cuvec3f lo, hi;
    int n;
    bool finite;
  };
  // Two rows bracket the bound on the square: a width of 2e18 over 4 cells gives 5e17, whose
  // square 2.5e35 is finite, while 2e20 over 4 gives 5e19, whose square 2.5e39 is past the largest
  // float. One bad axis is enough to refuse a box.
  const box_case cases[] = {
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 512, true},
      {{-1e18f, -1.0f, -1.0f}, {1e18f, 1.0f, 1.0f}, 4, true},
      {{-3e38f, -3e38f, -3e38f}, {3e38f, 3e38f, 3e38f}, 16, false},  // the cell size overflows
      {{0.0f, 0.0f, -3e38f}, {1.0f, 1.0f, 3e38f}, 4, false},
      {{-1e20f, 0.0f, 0.0f}, {1e20f, 1.0f, 1.0f}, 4, false},  // its square does
      {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, std::numeric_limits<float>::infinity()}, 4, false},
      {{0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}, {1.0f, 1.0f, 1.0f}, 4, false},
  };
  for (const box_case& c : cases) {
    EXPECT_EQ(mt_box_is_finite(grid(c.lo, c.hi, c.n, c.n, c.n)), c.finite) << c.lo.x << " " << c.hi.x << " n " << c.n;
  }
}

// What floats cannot carry is refused with one line, whichever program asks:
// the tools and the Python module ask this, and the passes refuse it too.
TEST(SurfaceBounds, RefusesABailoutOrBoxPastTheBoundsWithOneLine) {
  const float inf = std::numeric_limits<float>::infinity();
  const float big = mt_max_corner;
  struct bound_case {
    cuvec3f lo, hi;
    int niter;
    float level, bailout;
    const char* says;  // nullptr: accepted
  };
  // Both bounds are inclusive: the value itself is accepted and the next float above it refused. A
  // negative bailout passes, since it merely stops each point before its first step. A box of
  // +-3e38 breaks the corner bound too, but the message expected is the one about the cell size.
  const bound_case cases[] = {
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 2.0f, 10.0f, nullptr},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 2.0f, mt_max_bailout, nullptr},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 2.0f, -5.0f, nullptr},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 3e38f, 10.0f, nullptr},
      {{-big, -big, -big}, {big, big, big}, 8, -3e38f, 10.0f, nullptr},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 2.0f, std::nextafter(mt_max_bailout, inf), "at most 200"},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 2.0f, 1000.0f, "at most 200"},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 2.0f, inf, "finite"},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, inf, 10.0f, "finite"},
      {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, -1, 2.0f, 10.0f, "0 or more"},
      {{1.0f, -1.2f, -1.2f}, {1.0f, 1.2f, 1.2f}, 8, 2.0f, 10.0f, "below the upper corner"},
      {{-3e38f, -3e38f, -3e38f}, {3e38f, 3e38f, 3e38f}, 8, 2.0f, 10.0f, "cell size"},
      {{-1.0f, -1.0f, -1.0f}, {1.0f, std::nextafter(big, inf), 1.0f}, 8, 2.0f, 10.0f, "+-2^29"},
  };
  for (const bound_case& c : cases) {
    marchingtet_pars p = grid(c.lo, c.hi, 16, 16, 16, c.niter, c.level);
    p.fpars.bailout = c.bailout;
    const char* why = mt_surface_refusal(p);
    if (c.says == nullptr) {
      EXPECT_EQ(why, nullptr) << c.bailout << " " << c.hi.y << ": " << why;
      continue;
    }
    // Building a std::string from a null pointer is undefined, so the test must stop here if
    // nothing was refused.
    ASSERT_NE(why, nullptr) << c.says;
    EXPECT_NE(std::string(why).find(c.says), std::string::npos) << why;
    EXPECT_EQ(std::string(why).find('\n'), std::string::npos) << why;
  }
}

}  // namespace
