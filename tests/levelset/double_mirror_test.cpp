// The double field's mirror, x -> -x (docs/exact_shortcuts.md): the
// symmetries of the double functions it rests on, the field at mirror
// images against a plain watch of the orbit, and the double lanes' verdicts.
//
// Functions: the double sincos is odd and even and atan2 odd in y, bit for
// bit, on every instruction set. The float check covers every float; here
// the arguments are samples: dense where the map calls them (|8 theta| and
// |8 phi| up to 8 pi, both reductions of SLEEF's sincos, whose boundary is at
// 15), near multiples of pi / 4 and across the whole range.
//
// Field: an orbit that never makes a step from an iterate with x == 0 and
// not z > 0 (mt_mirror_breaks) gives its mirror image the same bits, with
// both maps, on every instruction set, through the engine and the kernel;
// points whose first iterate cancels x to +0 with z < 0 show that the
// exception is real. The lanes' verdict is 1 exactly where that watch of
// the plain orbit allows it, and the double sample planes, which take
// mirror images where it is, keep every sample's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "levelset/kelcufracls_function.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/point_values.hpp"
#include "levelset/scalar_ops_double.hpp"
#include "math/device_math.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/double_lanes.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "support/host_isas.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;
using ops = mt_scalar_ops_double;
namespace devmath = ruvidez::devmath;

uint64_t bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

constexpr uint64_t sign_bit = 0x8000000000000000u;

// Non-negative arguments: the map's range densely, the reductions' edges,
// near multiples of pi / 4, and logarithmically over every finite double.
std::vector<double> symmetry_arguments() {
  std::vector<double> a = {0.0, 0x1p-1074, 0x1p-1022, 1e-300, 1e-20, 15.0, 1e9, 1e14, 1e300, 1.7976931348623157e308};
  for (const double edge : {15.0, 1e14}) {
    double lo = edge, hi = edge;
    for (int k = 0; k < 8; ++k) a.push_back(lo = std::nextafter(lo, 0.0)), a.push_back(hi = std::nextafter(hi, 1e308));
  }
  for (int k = 1; k <= 40; ++k) {
    double v = k * 0.78539816339744830962;
    for (int j = 0; j < 4; ++j) a.push_back(v = std::nextafter(v, 0.0));
    v = k * 0.78539816339744830962;
    for (int j = 0; j < 4; ++j) a.push_back(v = std::nextafter(v, 1e308));
  }
  std::mt19937_64 gen(2027);
  std::uniform_real_distribution<double> map_range(0.0, 8.0 * 3.14159265358979323846 * 1.001);
  std::uniform_real_distribution<double> exponent(-1074.0, 1023.9);
  for (int i = 0; i < 300000; ++i) a.push_back(map_range(gen));
  for (int i = 0; i < 100000; ++i) a.push_back(std::exp2(exponent(gen)));
  return a;
}

void expect_functions_symmetric(const std::vector<double>& args, const std::string& label) {
  int sin_wrong = 0, cos_wrong = 0, atan2_wrong = 0;
  for (const double a : args) {
    double sp, cp, sm, cm;
    devmath::sincos(a, &sp, &cp);
    devmath::sincos(-a, &sm, &cm);
    if (bits(sm) != (bits(sp) ^ sign_bit) && ++sin_wrong <= 3) ADD_FAILURE() << label << ": sin(-a) at a = " << a;
    if (bits(cm) != bits(cp) && ++cos_wrong <= 3) ADD_FAILURE() << label << ": cos(-a) at a = " << a;
  }
  const double xs[] = {0.0,  -0.0, 0x1p-1074, -0x1p-1074, 1e-310, -1e-310, 1e-20,  -1e-20,   0.5,
                       -0.5, 1.0,  -1.0,      3.0,        -3.0,   1e300,   -1e300, HUGE_VAL, -HUGE_VAL};
  for (size_t i = 0; i < args.size(); i += 7) {
    for (const double x : xs) {
      if (bits(devmath::atan2(-args[i], x)) != (bits(devmath::atan2(args[i], x)) ^ sign_bit) && ++atan2_wrong <= 3) {
        ADD_FAILURE() << label << ": atan2(-y, x) at y = " << args[i] << ", x = " << x;
      }
    }
  }
  EXPECT_EQ(sin_wrong + cos_wrong + atan2_wrong, 0) << label;
}

TEST(DoubleMirror, FunctionsAreOddAndEvenBitForBit) {
  const std::vector<double> args = symmetry_arguments();
#if defined(RUVIDEZ_BACKEND_HOST)
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    expect_functions_symmetric(args, devmath::host_isa_name(isa));
  }
#else
  GTEST_SKIP() << "the mirror is claimed for the host math only";
#endif
}

// The plain orbit of p with the mirror watch: its value (any NaN as the one
// NaN) and whether it made a step from an iterate with x == 0 and not z > 0.
struct watched_value {
  double value;
  bool breaks;
};

template <mt_power_map Map>
watched_value watch(double px, double py, double pz, const mt_double_functionpars& fp) {
  double x = px, y = py, z = pz;
  double r = mt_power8_norm<ops>(x, y, z);
  bool breaks = false;
  for (int s = 0; s < fp.niter && !(r > fp.bailout); ++s) {
    breaks = breaks || mt_mirror_breaks<ops>(x, z);
    mt_power8_step<Map, ops>(&x, &y, &z, &r, px, py, pz);
  }
  const double value = r - fp.level;
  return {value == value ? value : mt_double_field_nan(), breaks};
}

struct point3 {
  double x, y, z;
};

// A point (x, y, z), x > 0, z < 0, whose first iterate's x cancels to +0
// while its z stays below 0, so that it and its mirror image both take
// atan2(+0, z) = +pi: found by bisection on x; false when none is near.
bool cancelling_point(double y, double z, point3* p) {
  auto first_x = [&](double x, double* z1) {
    double ix = x, iy = y, iz = z;
    double r = mt_power8_norm<ops>(ix, iy, iz);
    mt_power8_step<mt_power_map::standard, ops>(&ix, &iy, &iz, &r, x, y, z);
    *z1 = iz;
    return ix;
  };
  double z1;
  double lo = 0.05, hi = 1.0;
  const bool lo_positive = first_x(lo, &z1) > 0.0;
  if ((first_x(hi, &z1) > 0.0) == lo_positive) return false;
  for (int k = 0; k < 80; ++k) {
    const double mid = 0.5 * (lo + hi);
    if (mid == lo || mid == hi) break;
    ((first_x(mid, &z1) > 0.0) == lo_positive ? lo : hi) = mid;
  }
  for (double x = lo; x <= hi; x = std::nextafter(x, 2.0)) {
    if (bits(first_x(x, &z1)) == 0 && z1 < 0.0) {
      *p = {x, y, z};
      return true;
    }
  }
  return false;
}

// Cancelling points first, then the origin (NaN), a point with x == 0 and
// z < 0, and random points of the box.
std::vector<point3> mirror_points(size_t* cancelling) {
  std::vector<point3> pts;
  std::mt19937_64 gen(99);
  std::uniform_real_distribution<double> coord(-0.9, 0.9);
  for (int t = 0; t < 200000 && pts.size() < 12; ++t) {
    point3 p;
    if (cancelling_point(coord(gen), -std::fabs(coord(gen)), &p)) pts.push_back(p);
  }
  *cancelling = pts.size();
  pts.push_back({0.0, 0.0, 0.0});
  pts.push_back({0.0, 0.3, -0.5});
  for (int i = 0; i < 4000; ++i) pts.push_back({coord(gen), coord(gen), coord(gen)});
  return pts;
}

template <mt_power_map Map>
void expect_mirror_images_agree(const std::vector<point3>& pts, size_t cancelling, const mt_double_functionpars& fp,
                                const std::string& label) {
  std::vector<double> xyz, mirrored;
  for (const point3& p : pts) {
    xyz.insert(xyz.end(), {p.x, p.y, p.z});
    mirrored.insert(mirrored.end(), {-p.x, p.y, p.z});
  }
  const long n = static_cast<long>(pts.size());
  std::vector<double> plus(pts.size()), minus(pts.size());
  ASSERT_EQ(mt_evaluate_points_double(fp, Map, xyz.data(), plus.data(), n), ruvidez::kelcu_success);
  ASSERT_EQ(mt_evaluate_points_double(fp, Map, mirrored.data(), minus.data(), n), ruvidez::kelcu_success);
  int allowed = 0, wrong = 0, parted = 0;
  for (size_t q = 0; q < pts.size(); ++q) {
    const watched_value w = watch<Map>(pts[q].x, pts[q].y, pts[q].z, fp);
    const bool same = bits(plus[q]) == bits(minus[q]);
    if (q < cancelling) parted += !same;
    if (w.breaks || w.value != w.value) continue;
    ++allowed;
    if (!same && ++wrong <= 3) {
      ADD_FAILURE() << label << " at (" << pts[q].x << ", " << pts[q].y << ", " << pts[q].z << ")";
    }
  }
  EXPECT_EQ(wrong, 0) << label;
  EXPECT_GT(allowed, 3000) << label;
  if (Map == mt_power_map::standard && cancelling > 0) {
    EXPECT_GT(parted, 0) << label << ": at x == +0 with z < 0 the mirror images part";
  }
}

TEST(DoubleMirror, MirrorImagesHaveTheSameBitsWhereTheWatchAllows) {
  RUVIDEZ_REQUIRE_DEVICE();
  size_t cancelling = 0;
  const std::vector<point3> pts = mirror_points(&cancelling);
  ASSERT_GT(cancelling, 0u);
  const mt_double_functionpars fp{64, 2.0, 10.0};
#if defined(RUVIDEZ_BACKEND_HOST)
  for (const auto isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const bool engine : {true, false}) {
      const bool previous = set_accelerated_kernels(engine);
      const std::string label = std::string(devmath::host_isa_name(isa)) + (engine ? ", engine" : ", kernel");
      expect_mirror_images_agree<mt_power_map::standard>(pts, cancelling, fp, "standard, " + label);
      expect_mirror_images_agree<mt_power_map::fast>(pts, cancelling, fp, "fast, " + label);
      set_accelerated_kernels(previous);
    }
  }
#else
  GTEST_SKIP() << "the mirror is claimed for the host math only";
#endif
}

#if defined(RUVIDEZ_BACKEND_HOST) && defined(__x86_64__)
TEST(DoubleMirror, LanesGiveTheWatchsVerdict) {
  if (!devmath::host_isa_supported(devmath::host_isa::avx512)) GTEST_SKIP() << "no AVX-512 on this processor";
  const ruvidez_test::host_isa_scope on(devmath::host_isa::avx512);
  size_t cancelling = 0;
  const std::vector<point3> pts = mirror_points(&cancelling);
  std::vector<double> x, y, z;
  for (const point3& p : pts) x.push_back(p.x), y.push_back(p.y), z.push_back(p.z);
  const long n = static_cast<long>(pts.size());
  for (const mt_double_functionpars fp : {mt_double_functionpars{0, 2.0, 10.0}, mt_double_functionpars{8, 2.0, 10.0},
                                          mt_double_functionpars{256, 2.0, 10.0}}) {
    for (const mt_power_map map : {mt_power_map::standard, mt_power_map::fast}) {
      std::vector<double> values(pts.size()), plain(pts.size());
      std::vector<unsigned char> verdicts(pts.size(), 7);
      host_engine::evaluate_double_lanes_avx512(fp, map, x.data(), y.data(), z.data(), values.data(), verdicts.data(),
                                                n);
      host_engine::evaluate_double_lanes_avx512(fp, map, x.data(), y.data(), z.data(), plain.data(), n);
      int wrong = 0;
      for (size_t q = 0; q < pts.size(); ++q) {
        const watched_value w = map == mt_power_map::fast ? watch<mt_power_map::fast>(x[q], y[q], z[q], fp)
                                                          : watch<mt_power_map::standard>(x[q], y[q], z[q], fp);
        const int want = w.breaks || w.value != w.value ? 0 : 1;
        if ((verdicts[q] != want || bits(values[q]) != bits(plain[q])) && ++wrong <= 3) {
          ADD_FAILURE() << "niter " << fp.niter << ", map " << static_cast<int>(map) << " at (" << x[q] << ", " << y[q]
                        << ", " << z[q] << "): verdict " << int(verdicts[q]) << ", the watch " << want;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The double sample planes of grids on the survey's box (its x columns
// mirrored), every sample of a plane's arrays against the double field at
// its own point (mt_evaluate_points_double, which mirrors nothing): the
// mirror takes many samples and changes no bit. With a NaN level every value
// is NaN and every verdict refuses, so every mirrored sample is evaluated on
// its own.
TEST(DoubleMirror, SamplePlanesKeepEverySamplesBits) {
  if (!devmath::host_isa_supported(devmath::host_isa::avx512)) GTEST_SKIP() << "no AVX-512 on this processor";
  const ruvidez_test::host_isa_scope on(devmath::host_isa::avx512);
  struct plane_case {
    const char* what;
    int nx;
    float level;
    bool mirrors;
  };
  const plane_case cases[] = {
      {"64 columns: an x = 0 line", 64, 2.0f, true},
      {"37 columns: an x = 0 centre, a few of the lines symmetric to the last bit", 37, 2.0f, true},
      {"a NaN level: every verdict refuses", 32, std::numeric_limits<float>::quiet_NaN(), false},
  };
  const int members = std::max(1, cuda_standin::pool_size());
  for (const plane_case& c : cases) {
    SCOPED_TRACE(c.what);
    marchingtet_pars pars;
    pars.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
    pars.nx = c.nx;
    pars.ny = 12;
    pars.nz = 4;
    pars.fpars = {64, c.level, 10.0f};
    host_engine::sample_planes_of<double> planes;
    ASSERT_TRUE(planes.allocate(pars));
    ASSERT_GT(planes.x_columns.nmirrored, 0);
    ASSERT_GT(planes.xm_columns.nmirrored, 0);
    struct array_of_plane {
      double* values;
      const double* xs;
      long w;
      const double* ys;
      long h;
      double zc;
    };
    const long k = 1, nx = pars.nx, ny = pars.ny;
    const array_of_plane arrays[] = {
        {planes.corner[0], planes.X, nx + 1, planes.Y, ny + 1, planes.Z[k]},
        {planes.corner[1], planes.X, nx + 1, planes.Y, ny + 1, planes.Z[k + 1]},
        {planes.zface[0], planes.XM, nx, planes.YM, ny, planes.Z[k]},
        {planes.zface[1], planes.XM, nx, planes.YM, ny, planes.Z[k + 1]},
        {planes.centre, planes.XM, nx, planes.YM, ny, planes.ZM[k]},
        {planes.yface, planes.XM, nx, planes.Y, ny + 1, planes.ZM[k]},
        {planes.xface, planes.X, nx + 1, planes.YM, ny, planes.ZM[k]},
    };
    for (const array_of_plane& a : arrays) std::fill(a.values, a.values + a.w * a.h, 12345.0);
    const mt_double_functionpars fp = {pars.fpars.niter, pars.fpars.level, pars.fpars.bailout};
    const long before = host_engine::counters().mirrored;
    planes.evaluate(k, true, host_engine::double_evaluator{fp, mt_power_map::standard}, members);
    const long mirrored = host_engine::counters().mirrored - before;
    if (c.mirrors) {
      EXPECT_GT(mirrored, 0);
    } else {
      EXPECT_EQ(mirrored, 0);
    }
    std::vector<double> xyz, got;
    for (const array_of_plane& a : arrays) {
      for (long j = 0; j < a.h; ++j) {
        for (long i = 0; i < a.w; ++i) {
          xyz.insert(xyz.end(), {a.xs[i], a.ys[j], a.zc});
          got.push_back(a.values[i + a.w * j]);
        }
      }
    }
    std::vector<double> want(got.size());
    const long n = static_cast<long>(got.size());
    ASSERT_EQ(n, planes.samples(true));
    ASSERT_EQ(mt_evaluate_points_double(fp, mt_power_map::standard, xyz.data(), want.data(), n),
              ruvidez::kelcu_success);
    int wrong = 0;
    for (size_t q = 0; q < got.size(); ++q) {
      const bool same = bits(got[q]) == bits(want[q]) || (std::isnan(got[q]) && std::isnan(want[q]));
      if (!same && ++wrong <= 3) {
        ADD_FAILURE() << "at (" << xyz[3 * q] << ", " << xyz[3 * q + 1] << ", " << xyz[3 * q + 2] << "): " << got[q]
                      << " against " << want[q];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}
#endif

}  // namespace
