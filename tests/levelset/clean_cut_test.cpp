// The clean mesh's cut rule (levelset/detail/clean_cut.hpp): a cut lies
// strictly inside its edge whatever the two samples are (one exactly at the
// level, one NaN or infinite, values 60 orders of magnitude apart), keeps the
// coordinates its endpoints share exactly, and cuts near one lattice point
// on different edges never meet.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "levelset/detail/clean_cut.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

struct cut_case {
  const char* what;
  cuvec3f pa, pb;
  float fa, fb;
};

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

const cut_case cut_cases[] = {
    {"first endpoint at the level", {0.5f, 0.25f, 1.0f}, {0.5625f, 0.25f, 1.0f}, 0.0f, -3.0f},
    {"second endpoint at the level", {0.5f, 0.25f, 1.0f}, {0.5625f, 0.3125f, 1.0f}, -3.0f, 0.0f},
    {"crossing far below a float step", {1.1f, -0.9f, 0.3f}, {1.1375f, -0.8625f, 0.3375f}, -1e-30f, 1e30f},
    {"crossing just short of the second endpoint", {-0.01f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, -1e30f, 1e-30f},
    {"second endpoint NaN", {0.5f, 0.25f, 1.0f}, {0.5f, 0.3125f, 1.0625f}, -1.0f, nan},
    {"first endpoint NaN", {0.5f, 0.25f, 1.0f}, {0.5f, 0.3125f, 1.0625f}, nan, -1.0f},
    {"first endpoint infinite", {0.5f, 0.25f, 1.0f}, {0.5f, 0.3125f, 1.0625f}, inf, -1.0f},
    {"second endpoint infinite", {0.5f, 0.25f, 1.0f}, {0.5f, 0.3125f, 1.0625f}, -1.0f, inf},
    {"a plain crossing", {0.0f, 0.0f, 0.0f}, {0.125f, 0.125f, 0.0f}, -1.0f, 3.0f},
};

TEST(CleanCut, LiesStrictlyInsideItsEdgeAndKeepsSharedCoordinates) {
  for (const cut_case& c : cut_cases) {
    const cuvec3f p = mt_clean_cut(c.pa, c.pb, c.fa, c.fb);
    const float got[3] = {p.x, p.y, p.z};
    const float a[3] = {c.pa.x, c.pa.y, c.pa.z};
    const float b[3] = {c.pb.x, c.pb.y, c.pb.z};
    for (int k = 0; k < 3; ++k) {
      if (a[k] == b[k]) {
        EXPECT_EQ(got[k], a[k]) << c.what << ", axis " << k;
      } else {
        EXPECT_GT(got[k], std::fmin(a[k], b[k])) << c.what << ", axis " << k;
        EXPECT_LT(got[k], std::fmax(a[k], b[k])) << c.what << ", axis " << k;
      }
    }
  }
  // The plain crossing is where the interpolant is zero, a quarter of the way.
  const cuvec3f p = mt_clean_cut({0.0f, 0.0f, 0.0f}, {0.125f, 0.125f, 0.0f}, -1.0f, 3.0f);
  EXPECT_EQ(p.x, 0.03125f);
  EXPECT_EQ(p.y, 0.03125f);
  // An infinite sample pulls the crossing to the other end.
  const cuvec3f a(0.0f, 0.0f, 0.0f), b(0.0f, 0.0f, 1.0f);
  EXPECT_GT(mt_clean_cut(a, b, inf, -1.0f).z, 0.99f);
  EXPECT_LT(mt_clean_cut(a, b, -1.0f, inf).z, 0.01f);
}

TEST(CleanCut, CutsNearOneLatticePointOnDifferentEdgesNeverMeet) {
  // A corner with a sample exactly at the level and the directions of the
  // lattice edges that leave it (an axis, a face diagonal, a body diagonal),
  // at coordinates large enough that a cell's fraction rounds away.
  const cuvec3f corner(1.0f, -1.0f, 0.75f);
  const float h = 1.0f / 2048.0f;
  const cuvec3f ends[] = {{corner.x + 2 * h, corner.y, corner.z},
                          {corner.x + h, corner.y + h, corner.z},
                          {corner.x + h, corner.y + h, corner.z + h},
                          {corner.x, corner.y - h, corner.z + h},
                          {corner.x - 2 * h, corner.y, corner.z}};
  cuvec3f cuts[5];
  for (int e = 0; e < 5; ++e) cuts[e] = mt_clean_cut(corner, ends[e], 0.0f, -1.0f);
  for (int e = 0; e < 5; ++e) {
    for (int f = e + 1; f < 5; ++f) {
      EXPECT_FALSE(cuts[e].x == cuts[f].x && cuts[e].y == cuts[f].y && cuts[e].z == cuts[f].z) << e << " " << f;
    }
  }
}

TEST(CleanCut, SideRuleCountsTheLevelAndNaNAsAbove) {
  EXPECT_TRUE(mt_clean_below(-1e-38f));
  EXPECT_FALSE(mt_clean_below(0.0f));
  EXPECT_FALSE(mt_clean_below(-0.0f));
  EXPECT_FALSE(mt_clean_below(nan));
  EXPECT_FALSE(mt_clean_below(1e-38f));
}

}  // namespace
