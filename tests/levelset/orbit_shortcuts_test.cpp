// The power map's exact shortcuts against the plain computation.
//
// Cycle skip: the orbit loop and the host engine's lanes, with both maps and
// every instruction set, against an independent plain orbit that steps the
// map to the largest iteration count, reads the value at each smaller one
// and finds the orbit's first repeat with a table of every iterate it has
// seen; the same orbits read at many counts at once, by the loop and by the
// lanes, each count's values against the plain ones. The points cover fixed points, short and long periods, long
// pre-periods, orbits that never repeat and orbits that escape.
//
// Mirror: the lanes' verdict on points whose orbit cancels x to +0 with
// z < 0 (built here, where the mirror really parts), and the host engine's
// sample planes on the x columns of every grid of the Hausdorff table against
// the same samples evaluated on their own, and the planes holding every
// count's values at once against those of one count: every value the same
// bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "levelset/kelcufracls_function.hpp"
#include "levelset/power_map.hpp"
#include "math/device_math.hpp"
#include "support/bytes.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "support/host_isas.hpp"
#endif

namespace {

using ruvidez_test::bits;

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

const int niters[] = {0, 1, 2, 3, 4, 5, 7, 8, 31, 32, 64, 100, 128, 255, 256, 300, 511, 512};

// The plain orbit of p: its value after each count of `niters`, the step at
// which it escaped (-1: never), and its first repeat: the iterate after
// `mu` steps comes back after mu + `lambda` steps (lambda 0: no repeat).
struct plain_orbit {
  std::vector<float> values;
  int escaped = -1;
  int mu = 0;
  int lambda = 0;
};

template <mt_power_map Map>
plain_orbit follow(const cuvec3f& p, float level, float bailout) {
  plain_orbit o;
  float x = p.x, y = p.y, z = p.z;
  float r = mt_power8_norm<mt_scalar_ops>(x, y, z);
  // Every iterate seen, by its bits, with the number of steps after which it came.
  std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, int>>> seen;
  auto first_seen = [&](int steps) {
    const uint64_t key = (static_cast<uint64_t>(bits(x)) << 32) | bits(y);
    for (const auto& e : seen[key]) {
      if (e.first == bits(z)) return e.second;
    }
    seen[key].emplace_back(bits(z), steps);
    return steps;
  };
  first_seen(0);
  size_t next = 0;
  for (int s = 0;; ++s) {
    while (next < std::size(niters) && niters[next] == s) {
      o.values.push_back(r - level);
      ++next;
    }
    if (next == std::size(niters)) break;
    if (r > bailout) {
      o.escaped = s;
      while (o.values.size() < std::size(niters)) o.values.push_back(r - level);
      break;
    }
    mt_power8_step<Map, mt_scalar_ops>(&x, &y, &z, &r, p.x, p.y, p.z);
    if (o.lambda == 0) {
      const int at = first_seen(s + 1);
      if (at != s + 1) {
        o.mu = at;
        o.lambda = s + 1 - at;
      }
    }
  }
  return o;
}

// Random points of the ball of radius 1.1, where most orbits stay bounded,
// with the origin (a NaN orbit) and points of the polar axis.
std::vector<cuvec3f> orbit_points() {
  std::vector<cuvec3f> pts = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f}, {0.0f, -0.7f, 0.0f}, {0.25f, 0.0f, -0.5f}};
  std::mt19937 gen(424242);
  std::uniform_real_distribution<float> box(-1.1f, 1.1f);
  while (pts.size() < 1500) {
    const cuvec3f p(box(gen), box(gen), box(gen));
    if (cuvec3f_norm(p) <= 1.1f) pts.push_back(p);
  }
  return pts;
}

struct orbit_census {
  int escaped = 0, fixed = 0, long_period = 0, long_preperiod = 0, aperiodic = 0;
};

template <mt_power_map Map>
void expect_cycle_skip_exact(const std::vector<cuvec3f>& pts, const std::string& label) {
  const float level = 2.0f;
  const float bailout = 10.0f;
  std::vector<plain_orbit> plain;
  orbit_census census;
  for (const cuvec3f& p : pts) {
    plain.push_back(follow<Map>(p, level, bailout));
    const plain_orbit& o = plain.back();
    census.escaped += o.escaped >= 0;
    census.fixed += o.lambda == 1;
    census.long_period += o.lambda >= 16;
    census.long_preperiod += o.lambda > 0 && o.mu >= 100;
    census.aperiodic += o.escaped < 0 && o.lambda == 0;
  }
  // The points reach every kind of orbit, or the comparison below would prove little.
  EXPECT_GT(census.escaped, 0) << label;
  EXPECT_GT(census.fixed, 0) << label;
  EXPECT_GT(census.long_period, 0) << label;
  EXPECT_GT(census.long_preperiod, 0) << label;
  EXPECT_GT(census.aperiodic, 0) << label;

  for (size_t n = 0; n < std::size(niters); ++n) {
    const main_functionpars fp{niters[n], level, bailout};
    int wrong = 0;
    for (size_t q = 0; q < pts.size(); ++q) {
      const float skipped = mt_orbit<Map, true>(pts[q], fp);
      const float want = plain[q].values[n];
      if (bits(skipped) != bits(want) && ++wrong <= 3) {
        ADD_FAILURE() << label << " niter " << niters[n] << " at (" << pts[q].x << ", " << pts[q].y << ", " << pts[q].z
                      << "), period " << plain[q].lambda << " after " << plain[q].mu << ": skipping " << skipped
                      << ", plain " << want;
      }
    }
    EXPECT_EQ(wrong, 0) << label << " niter " << niters[n];
  }
  // One orbit read at every count at once, and at the table's counts alone, with and without the skip.
  const int table_counts[] = {32, 64, 128, 256};
  std::vector<size_t> table_at;
  for (int k : table_counts) {
    table_at.push_back(static_cast<size_t>(std::find(std::begin(niters), std::end(niters), k) - std::begin(niters)));
  }
  for (size_t q = 0; q < pts.size(); ++q) {
    float all[std::size(niters)], plain_loop[std::size(niters)], table[std::size(table_counts)];
    mt_orbit_values<Map, true>(pts[q], level, bailout, niters, static_cast<int>(std::size(niters)), all);
    mt_orbit_values<Map, false>(pts[q], level, bailout, niters, static_cast<int>(std::size(niters)), plain_loop);
    mt_orbit_values<Map, true>(pts[q], level, bailout, table_counts, 4, table);
    int wrong = 0;
    for (size_t n = 0; n < std::size(niters); ++n) {
      wrong += bits(all[n]) != bits(plain[q].values[n]);
      wrong += bits(plain_loop[n]) != bits(plain[q].values[n]);
    }
    for (size_t t = 0; t < table_at.size(); ++t) wrong += bits(table[t]) != bits(plain[q].values[table_at[t]]);
    EXPECT_EQ(wrong, 0) << label << " at (" << pts[q].x << ", " << pts[q].y << ", " << pts[q].z << "), period "
                        << plain[q].lambda << " after " << plain[q].mu;
  }
  // The loop without the skip is the plain map too.
  const main_functionpars fp{256, level, bailout};
  const size_t at256 = static_cast<size_t>(std::find(std::begin(niters), std::end(niters), 256) - std::begin(niters));
  for (size_t q = 0; q < pts.size(); q += 7) {
    EXPECT_EQ(bits(mt_orbit<Map, false>(pts[q], fp)), bits(plain[q].values[at256])) << label;
  }

#if defined(RUVIDEZ_BACKEND_HOST)
  std::vector<float> x, y, z;
  for (const cuvec3f& p : pts) {
    x.push_back(p.x);
    y.push_back(p.y);
    z.push_back(p.z);
  }
  for (size_t n = 0; n < std::size(niters); ++n) {
    const main_functionpars fp{niters[n], level, bailout};
    std::vector<float> got(pts.size());
    host_engine::evaluate_points(fp, Map, x.data(), y.data(), z.data(), got.data(), static_cast<long>(pts.size()));
    int wrong = 0;
    for (size_t q = 0; q < pts.size(); ++q) wrong += bits(got[q]) != bits(plain[q].values[n]);
    EXPECT_EQ(wrong, 0) << label << " lanes, niter " << niters[n];
  }
  // The lanes reading every orbit at several counts: each count's values a stride apart.
  struct read_case {
    const int* counts;
    int ncounts;
  };
  const read_case reads[] = {{niters, static_cast<int>(std::size(niters))}, {table_counts, 4}};
  for (const read_case& c : reads) {
    const long stride = static_cast<long>(pts.size()) + 3;
    std::vector<float> got(static_cast<size_t>(stride * c.ncounts), -7.0f);
    std::vector<float*> to;
    for (size_t q = 0; q < pts.size(); ++q) to.push_back(&got[q]);
    host_engine::evaluator e = host_engine::make_evaluator({c.counts[c.ncounts - 1], level, bailout}, Map);
    e.params.targets = c.counts;
    e.params.ntargets = c.ncounts;
    e.params.out_stride = stride;
    alignas(64) host_engine::lanes_state lanes;
    e.lanes->reset(&lanes);
    // In batches of 100, as the sample planes feed them.
    for (size_t q = 0; q < pts.size(); q += 100) {
      const int n = static_cast<int>(std::min<size_t>(100, pts.size() - q));
      e.lanes->feed(&lanes, e.params, &x[q], &y[q], &z[q], &to[q], nullptr, n);
    }
    e.lanes->drain(&lanes, e.params);
    int wrong = 0;
    for (int t = 0; t < c.ncounts; ++t) {
      const size_t n = static_cast<size_t>(std::find(std::begin(niters), std::end(niters), c.counts[t]) - niters);
      for (size_t q = 0; q < pts.size(); ++q) wrong += bits(got[q + t * stride]) != bits(plain[q].values[n]);
    }
    EXPECT_EQ(wrong, 0) << label << " lanes, " << c.ncounts << " counts at once";
    EXPECT_EQ(lanes.counts.points, static_cast<long>(pts.size()));
  }
#endif
}

TEST(CycleSkip, EveryOrbitEndsOnThePlainMapsBits) {
  const std::vector<cuvec3f> pts = orbit_points();
#if defined(RUVIDEZ_BACKEND_HOST)
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    const std::string name = ruvidez::devmath::host_isa_name(isa);
    expect_cycle_skip_exact<mt_power_map::standard>(pts, "standard, " + name);
    expect_cycle_skip_exact<mt_power_map::fast>(pts, "fast, " + name);
  }
#else
  expect_cycle_skip_exact<mt_power_map::standard>(pts, "standard");
  expect_cycle_skip_exact<mt_power_map::fast>(pts, "fast");
#endif
}

TEST(CycleSkip, BrentScheduleFindsThePeriodFromTheLastSavePoint) {
  struct schedule_case {
    int steps;
    bool save;
    int period;
  };
  // Saved iterates: after 0, 1, 2, 4, 8, ... steps; a repeat after s steps is measured from the last of them below s.
  const schedule_case cases[] = {{1, true, 1}, {2, true, 1},  {3, false, 1},  {4, true, 2},       {5, false, 1},
                                 {8, true, 4}, {9, false, 1}, {12, false, 4}, {1000, false, 488}, {1024, true, 512}};
  for (const schedule_case& c : cases) {
    EXPECT_EQ(mt_cycle_save_point(c.steps), c.save) << c.steps;
    EXPECT_EQ(mt_cycle_period(c.steps), c.period) << c.steps;
  }
  EXPECT_TRUE(mt_cycle_save_point(0));
  // Whole periods up to the target, never past it.
  EXPECT_EQ(mt_cycle_skip(10, 3, 64), 54);
  EXPECT_EQ(mt_cycle_skip(64, 7, 64), 0);
  EXPECT_EQ(mt_cycle_skip(2, 1, 2147483647), 2147483645);
}

#if defined(RUVIDEZ_BACKEND_HOST)

// A point (x, y, z), x > 0, z < 0, whose first iterate's x cancels to +0
// while its z stays below 0: both it and its mirror image then take
// atan2(+0, z) = +pi. Found by bisection on x; false when none is near.
bool cancelling_point(float y, float z, cuvec3f* p) {
  auto first_x = [&](float x, float* z1) {
    float ix = x, iy = y, iz = z;
    float r = mt_power8_norm<mt_scalar_ops>(ix, iy, iz);
    mt_power8_step<mt_power_map::standard, mt_scalar_ops>(&ix, &iy, &iz, &r, x, y, z);
    *z1 = iz;
    return ix;
  };
  float z1;
  float lo = 0.05f, hi = 1.0f;
  const bool lo_positive = first_x(lo, &z1) > 0.0f;
  if ((first_x(hi, &z1) > 0.0f) == lo_positive) return false;
  for (int k = 0; k < 64; ++k) {
    const float mid = 0.5f * (lo + hi);
    if (mid == lo || mid == hi) break;
    ((first_x(mid, &z1) > 0.0f) == lo_positive ? lo : hi) = mid;
  }
  for (float x = lo; x <= hi; x = std::nextafter(x, 2.0f)) {
    if (bits(first_x(x, &z1)) == 0 && z1 < 0.0f) {
      *p = cuvec3f(x, y, z);
      return true;
    }
  }
  return false;
}

TEST(Mirror, TheLanesRefuseTheMirrorWhereTheOrbitsMayPart) {
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    main_functionpars fp{8, 2.0f, 10.0f};
    // Cancelling points, and whether the mirror really gives another value at some of them.
    std::vector<cuvec3f> parting;
    std::mt19937 gen(99);
    std::uniform_real_distribution<float> coord(-0.9f, 0.9f);
    int differ = 0;
    for (int t = 0; t < 200000 && parting.size() < 12; ++t) {
      cuvec3f p;
      if (!cancelling_point(coord(gen), -std::fabs(coord(gen)), &p)) continue;
      parting.push_back(p);
      differ += bits(main_function(p, fp)) != bits(main_function(cuvec3f(-p.x, p.y, p.z), fp));
    }
    ASSERT_FALSE(parting.empty());
    EXPECT_GT(differ, 0) << "at x == +0 with z < 0 the mirror images part";

    // Points of every kind, through the lanes with verdicts: a verdict of 1
    // means equal bits. Read at niter alone, and at counts 1 and niter at
    // once, where one verdict covers both: the parting points' first
    // iterates are still mirror images, their later ones are not.
    std::vector<cuvec3f> pts = parting;
    pts.emplace_back(0.0f, 0.0f, 0.0f);     // NaN
    pts.emplace_back(0.0f, 0.3f, -0.5f);    // x == 0, z < 0 at once
    pts.emplace_back(0.125f, 0.3f, -0.5f);  // an ordinary bounded point
    for (int i = 0; i < 4000; ++i) pts.emplace_back(coord(gen), coord(gen), coord(gen));
    const size_t n = pts.size();
    const int counts[] = {1, fp.niter};
    for (int reads : {1, 2}) {
      SCOPED_TRACE(reads == 1 ? "niter alone" : "counts 1 and niter");
      std::vector<float> x(n), y(n), z(n), values(n * static_cast<size_t>(reads));
      std::vector<float*> to(n);
      std::vector<unsigned char> verdicts(n, 7);
      std::vector<unsigned char*> verdict_at(n);
      for (size_t q = 0; q < n; ++q) {
        x[q] = pts[q].x;
        y[q] = pts[q].y;
        z[q] = pts[q].z;
        to[q] = &values[q];
        verdict_at[q] = &verdicts[q];
      }
      host_engine::evaluator e = host_engine::make_evaluator(fp, mt_power_map::standard);
      if (reads == 2) {
        e.params.targets = counts;
        e.params.ntargets = 2;
        e.params.out_stride = static_cast<long>(n);
      }
      alignas(64) host_engine::lanes_state lanes;
      e.lanes->reset(&lanes);
      e.lanes->feed(&lanes, e.params, x.data(), y.data(), z.data(), to.data(), verdict_at.data(), static_cast<int>(n));
      e.lanes->drain(&lanes, e.params);
      int allowed = 0;
      for (size_t q = 0; q < n; ++q) {
        ASSERT_LE(verdicts[q], 1) << "every verdict is written";
        if (q < parting.size() + 2) {
          EXPECT_EQ(verdicts[q], 0) << "point " << q;
        }
        if (verdicts[q] == 1) {
          ++allowed;
          for (int t = 0; t < reads; ++t) {
            main_functionpars at = fp;
            at.niter = reads == 1 ? fp.niter : counts[t];
            EXPECT_EQ(bits(values[q + static_cast<size_t>(t) * n]),
                      bits(main_function(cuvec3f(-pts[q].x, pts[q].y, pts[q].z), at)))
                << pts[q].x << " " << pts[q].y << " " << pts[q].z << ", niter " << at.niter;
          }
        }
      }
      EXPECT_GT(allowed, 3000);
    }
  }
}

// A grid whose right column holds a point where the mirror parts (its
// first iterate's x cancels to +0 with z < 0), columns -x, 0, x: the sample
// planes evaluate that column on its own, for one count and for several at
// once, and give it its own value, not its mirror image's.
TEST(Mirror, SamplePlanesEvaluateWhereTheMirrorParts) {
  const int members = std::max(1, cuda_standin::pool_size());
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> coord(-0.9f, 0.9f);
  int differ = 0, points = 0;
  for (int t = 0; t < 200000 && points < 6; ++t) {
    cuvec3f p;
    if (!cancelling_point(coord(gen), -std::fabs(coord(gen)), &p)) continue;
    ++points;
    marchingtet_pars pars;
    pars.lowercorner = cuvec3f(-p.x, p.y, p.z);
    pars.uppercorner = cuvec3f(p.x, p.y + 0.25f, p.z + 0.25f);
    pars.nx = 2;
    pars.ny = 2;
    pars.nz = 2;
    pars.fpars = {8, 2.0f, 10.0f};
    const int counts[] = {1, 3, 8};
    for (int sets : {1, 3}) {
      host_engine::sample_planes planes;
      ASSERT_TRUE(planes.allocate(pars, sets));
      ASSERT_EQ(bits(planes.X[2]), bits(p.x));
      ASSERT_EQ(planes.x_columns.nmirrored, 1);  // column 2 would take column 0's values
      host_engine::evaluator e = host_engine::make_evaluator(pars.fpars, mt_power_map::standard);
      if (sets > 1) {
        e.params.targets = counts;
        e.params.ntargets = sets;
      }
      planes.evaluate(0, true, e, members);
      for (int s = 0; s < sets; ++s) {
        main_functionpars fp = pars.fpars;
        fp.niter = sets > 1 ? counts[s] : pars.fpars.niter;
        const float own = main_function(p, fp);
        const float mirror = main_function(cuvec3f(-p.x, p.y, p.z), fp);
        EXPECT_EQ(bits(planes.corner[0][2 * sets + s]), bits(own)) << sets << " sets, niter " << fp.niter;
        EXPECT_EQ(bits(planes.corner[0][0 * sets + s]), bits(mirror)) << sets << " sets, niter " << fp.niter;
        differ += bits(own) != bits(mirror);
      }
    }
  }
  ASSERT_GT(points, 0);
  EXPECT_GT(differ, 0) << "the mirror images part at some of the points";
}

// The mirror is decided by a grid's x lines alone: these grids have the x
// columns of every grid of the Hausdorff table, bit for bit (same box, same
// nx), sampled on 64 rows of the plane z = 0 and the centres below it.
TEST(Mirror, SamplesOnTheTableGridsColumnsKeepTheirBits) {
  const int members = std::max(1, cuda_standin::pool_size());
  for (const int niter : {32, 64, 128, 256}) {
    for (int n = 32; n <= 512; n *= 2) {
      marchingtet_pars pars;
      pars.lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
      pars.uppercorner = cuvec3f(1.2f, 1.2f, 1.2f);
      pars.nx = n;
      pars.ny = 64;
      pars.nz = 2;
      pars.fpars = {niter, 2.0f, 10.0f};
      host_engine::sample_planes planes;
      ASSERT_TRUE(planes.allocate(pars));
      const host_engine::sample_planes::columns& mx = planes.x_columns;
      const host_engine::sample_planes::columns& mxm = planes.xm_columns;
      EXPECT_GT(mx.nmirrored, n / 4);
      EXPECT_GT(mxm.nmirrored, n / 4);
      // Plane 0: its upper corners, on z = 0, hold the origin and the x axis.
      const long k = 0;
      ASSERT_EQ(planes.Z[1], 0.0f);
      const long mirrored = host_engine::counters().mirrored;
      planes.evaluate(k, false, host_engine::make_evaluator(pars.fpars, mt_power_map::standard), members);
      EXPECT_GT(host_engine::counters().mirrored, mirrored);

      // Every mirrored sample of the arrays filled, evaluated on its own.
      struct array_of_plane {
        const float* values;
        const float* xs;
        long w;
        const host_engine::sample_planes::columns* cols;
        const float* ys;
        long h;
        float zc;
      };
      const float zc = planes.Z[k + 1], zm = planes.ZM[k];
      const long rows = pars.ny;
      const array_of_plane arrays[] = {{planes.corner[1], planes.X, n + 1L, &mx, planes.Y, rows + 1, zc},
                                       {planes.zface[1], planes.XM, n, &mxm, planes.YM, rows, zc},
                                       {planes.centre, planes.XM, n, &mxm, planes.YM, rows, zm},
                                       {planes.yface, planes.XM, n, &mxm, planes.Y, rows + 1, zm},
                                       {planes.xface, planes.X, n + 1L, &mx, planes.YM, rows, zm}};
      std::vector<float> x, y, z, took;
      for (const array_of_plane& a : arrays) {
        for (long j = 0; j < a.h; ++j) {
          for (long m = 0; m < a.cols->nmirrored; ++m) {
            const long i = a.cols->mirrored[m];
            x.push_back(a.xs[i]);
            y.push_back(a.ys[j]);
            z.push_back(a.zc);
            took.push_back(a.values[i + a.w * j]);
          }
        }
      }
      std::vector<float> own(took.size());
      host_engine::evaluate_points(pars.fpars, mt_power_map::standard, x.data(), y.data(), z.data(), own.data(),
                                   static_cast<long>(own.size()));
      EXPECT_EQ(std::memcmp(took.data(), own.data(), own.size() * sizeof(float)), 0)
          << "niter " << niter << ", N " << n;

      // The planes with a set of values per count, every count at once: this count's set has the same bits.
      const int counts[] = {32, 64, 128, 256};
      const int set = static_cast<int>(std::find(std::begin(counts), std::end(counts), niter) - counts);
      host_engine::sample_planes shared;
      ASSERT_TRUE(shared.allocate(pars, 4));
      host_engine::evaluator all = host_engine::make_evaluator({256, 2.0f, 10.0f}, mt_power_map::standard);
      all.params.targets = counts;
      all.params.ntargets = 4;
      shared.evaluate(k, false, all, members);
      const std::pair<const float*, const float*> same[] = {{planes.corner[1], shared.corner[1]},
                                                            {planes.zface[1], shared.zface[1]},
                                                            {planes.centre, shared.centre},
                                                            {planes.yface, shared.yface},
                                                            {planes.xface, shared.xface}};
      const long sizes[] = {(n + 1) * (rows + 1), n * rows, n * rows, n * (rows + 1), (n + 1) * rows};
      for (size_t a = 0; a < std::size(same); ++a) {
        long wrong = 0;
        for (long q = 0; q < sizes[a]; ++q) wrong += bits(same[a].first[q]) != bits(same[a].second[q * 4 + set]);
        EXPECT_EQ(wrong, 0) << "niter " << niter << " of four, N " << n << ", array " << a;
      }
    }
  }
}

#endif

}  // namespace
