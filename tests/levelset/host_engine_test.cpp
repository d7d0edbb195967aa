// The host engine against the kernels as written: per-thread area slots
// (float bits), triangle counts and triangle buffers (bytes) on a table of
// grids and launch shapes, with both power maps and every instruction set
// the processor has; the SIMD evaluator against main_function point by
// point; the fill that replays what its count kept against a fill that
// evaluates; the engine's counters; and the registration that routes the
// passes' launches to it.
#include <gtest/gtest.h>

#if defined(RUVIDEZ_BACKEND_HOST)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/kept_cells.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_pass.hpp"
#include "math/device_math.hpp"
#include "support/bytes.hpp"
#include "support/grids.hpp"
#include "support/host_isas.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"
#include "util/launch.hpp"

namespace {

using ruvidez_test::same_bytes;
using ruvidez_test::sentinel;

using ruvidez::cuvec3f;
using ruvidez::devmath::host_isa;
using namespace ruvidez::fractallevelset;

using ruvidez_test::engine_switch;

using ruvidez_test::grid;

template <class T>
T* device_copy(const std::vector<T>& host) {
  T* dev = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&dev), host.size() * sizeof(T));
  cudaMemcpy(dev, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
  return dev;
}

template <class T>
std::vector<T> host_copy_and_free(T* dev, size_t n) {
  std::vector<T> host(n);
  cudaMemcpy(host.data(), dev, n * sizeof(T), cudaMemcpyDeviceToHost);
  cudaFree(dev);
  return host;
}

struct kernel_results {
  std::vector<float> areas;
  std::vector<int> counts;
  std::vector<float> triangles;
  long total = 0;
};

// The three kernels of one map on one launch shape; the fill kernel gets the
// offsets of the counts this run produced. Slots and buffer start as garbage.
kernel_results run_kernels(const marchingtet_pars& p, int blocks, int threads, bool fast, bool engine) {
  const engine_switch scope(engine);
  const size_t n = static_cast<size_t>(blocks) * static_cast<size_t>(threads);
  kernel_results r;

  float* areas = device_copy(std::vector<float>(n, sentinel()));
  ruvidez::launch(fast ? marchingtets_gpu_areacount_fastpower : marchingtets_gpu_areacount, blocks, threads)(p, areas);
  r.areas = host_copy_and_free(areas, n);

  int* counts = device_copy(std::vector<int>(n, -7));
  ruvidez::launch(fast ? marchingtets_gpu_tricount_fastpower : marchingtets_gpu_tricount, blocks, threads)(p, counts);
  r.counts = host_copy_and_free(counts, n);

  std::vector<long> offsets(n);
  for (size_t t = 0; t < n; ++t) {
    offsets[t] = 9 * r.total;
    r.total += r.counts[t];
  }
  long* devoffsets = device_copy(offsets);
  // Room for 9 more floats than counted, so that a stray triangle shows up instead of overrunning.
  float* triangles = device_copy(std::vector<float>(static_cast<size_t>(9 * r.total + 9), sentinel()));
  ruvidez::launch(fast ? marchingtets_gpu_meshfill_fastpower : marchingtets_gpu_meshfill, blocks, threads)(
      p, devoffsets, triangles);
  r.triangles = host_copy_and_free(triangles, static_cast<size_t>(9 * r.total + 9));
  cudaFree(devoffsets);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  return r;
}

struct engine_case {
  const char* what;
  marchingtet_pars pars;
  int blocks;  // 0: the passes' own launch frame
  int threads;
  int surface;  // 1: the grid meets the level set, 0: it does not, -1: not asserted
};

const cuvec3f lo(-1.2f, -1.2f, -1.2f);
const cuvec3f hi(1.2f, 1.2f, 1.2f);

const engine_case engine_cases[] = {
    {"13 x 11 x 9, no size a multiple of a vector width", grid(lo, hi, 13, 11, 9, 6, 2.0f), 0, 0, 1},
    {"16^3: the origin is a corner (NaN values)", grid(lo, hi, 16, 16, 16, 6, 2.0f), 0, 0, 1},
    {"70 x 60 x 3: a plane holds more cells than the grid stride", grid(lo, hi, 70, 60, 3, 5, 2.0f), 0, 0, 1},
    {"9 x 7 x 5 on 3 blocks of 7 threads", grid(lo, hi, 9, 7, 5, 6, 2.0f), 3, 7, 1},
    {"5 x 4 x 3 on 2 blocks of 256 threads: most threads get no cell", grid(lo, hi, 5, 4, 3, 6, 2.0f), 2, 256, 1},
    {"sphere of radius 1, 17 x 19 x 23", grid(lo, hi, 17, 19, 23, 0, 1.0f), 0, 0, 1},
    {"a box off the fractal: no surface", grid({5.0f, 5.0f, 5.0f}, {6.0f, 6.5f, 7.0f}, 8, 9, 10, 6, 2.0f), 0, 0, 0},
    {"a box inside the sphere: no surface", grid({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f}, 6, 7, 8, 0, 2.0f), 0, 0, 0},
    {"negative counts: the engine declines", grid(lo, hi, -2, -3, 1, 4, 2.0f), 1, 256, -1},
};

TEST(HostEngine, KernelOutputsEqualTheKernelsAsWritten) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const bool fast : {false, true}) {
      for (const engine_case& c : engine_cases) {
        int blocks = c.blocks;
        int threads = c.threads;
        if (blocks == 0) {
          mt_launch_shape s{};
          ASSERT_TRUE(mt_launch_shape_for(c.pars, &s)) << c.what;
          blocks = s.nblocks;
          threads = s.nthreads;
        }
        const std::string label =
            std::string(c.what) + (fast ? ", fast power" : "") + ", " + ruvidez::devmath::host_isa_name(isa);
        const kernel_results want = run_kernels(c.pars, blocks, threads, fast, false);
        const kernel_results got = run_kernels(c.pars, blocks, threads, fast, true);
        EXPECT_TRUE(same_bytes(got.areas, want.areas)) << label;
        EXPECT_TRUE(same_bytes(got.counts, want.counts)) << label;
        EXPECT_EQ(got.total, want.total) << label;
        EXPECT_TRUE(same_bytes(got.triangles, want.triangles)) << label;
        if (c.surface >= 0) {
          EXPECT_EQ(want.total > 0, c.surface == 1) << label;
        }
      }
    }
  }
}

TEST(HostEngine, PassesReturnTheKernelsBitsAndMeshes) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars p = grid(lo, hi, 16, 12, 20, 8, 2.0f);
  struct pass_result {
    float area;
    float fast_area;
    std::vector<float> mesh;
    std::vector<float> fast_mesh;
  };
  auto run = [&](bool engine) {
    const engine_switch scope(engine);
    pass_result r;
    bagoftriangles bag;
    bagoftriangles fast_bag;
    ruvidez_test::capture_stdout([&] {
      r.area = marchingtets_area_gpu(p);
      r.fast_area = marchingtets_area_gpu_fastpower(p);
      EXPECT_EQ(marchingtets_gpu_checked(p, &bag), ruvidez::kelcu_success);
      EXPECT_EQ(marchingtets_gpu_checked_fastpower(p, &fast_bag), ruvidez::kelcu_success);
    });
    r.mesh.assign(bag.trianglebuffer.data, bag.trianglebuffer.data + bag.trianglebuffer.length);
    r.fast_mesh.assign(fast_bag.trianglebuffer.data, fast_bag.trianglebuffer.data + fast_bag.trianglebuffer.length);
    return r;
  };
  const pass_result want = run(false);
  const pass_result got = run(true);
  EXPECT_GT(want.area, 0.0f);
  EXPECT_FALSE(want.mesh.empty());
  EXPECT_EQ(std::memcmp(&got.area, &want.area, sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&got.fast_area, &want.fast_area, sizeof(float)), 0);
  EXPECT_TRUE(same_bytes(got.mesh, want.mesh));
  EXPECT_TRUE(same_bytes(got.fast_mesh, want.fast_mesh));
}

TEST(HostEngine, KernelSetsCarryTheEngineAndTheSwitchTurnsItOff) {
  for (const mt_kernel_set* set : {&mt_standard_kernels(), &mt_fastpower_kernels()}) {
    EXPECT_EQ(set->engine, &host_engine::engine);
  }
  EXPECT_EQ(mt_standard_kernels().map, mt_power_map::standard);
  EXPECT_EQ(mt_fastpower_kernels().map, mt_power_map::fast);
  EXPECT_EQ(mt_standard_kernels().area, &marchingtets_gpu_areacount_range);
  EXPECT_EQ(mt_fastpower_kernels().fill, &marchingtets_gpu_meshfill_fastpower_range);

  // Only the engine counts its power-map steps, so the count tells which ran.
  const marchingtet_pars p = grid(lo, hi, 6, 5, 4, 6, 2.0f);
  float area = 0.0f;
  for (const bool on : {true, false}) {
    const engine_switch scope(on);
    const long before = host_engine::power_steps();
    ruvidez_test::capture_stdout(
        [&] { EXPECT_EQ(mt_area_pass(p, mt_standard_kernels(), &area), ruvidez::kelcu_success); });
    EXPECT_EQ(host_engine::power_steps() > before, on);
  }
}

// The fill of a given grid and stride on the engine, from the counts of an engine count.
struct engine_fill {
  std::vector<int> counts;
  std::vector<long> offsets;
  long total = 0;
};

engine_fill engine_counts(const marchingtet_pars& p, long stride, mt_count_memory* memory) {
  engine_fill f;
  f.counts.assign(static_cast<size_t>(stride), -7);
  EXPECT_TRUE(host_engine::engine.count(mt_power_map::standard, stride, p, f.counts.data(), memory));
  for (long t = 0; t < stride; ++t) {
    f.offsets.push_back(9 * f.total);
    f.total += f.counts[static_cast<size_t>(t)];
  }
  return f;
}

std::vector<float> engine_triangles(const marchingtet_pars& p, long stride, const engine_fill& f,
                                    mt_count_memory* memory) {
  std::vector<float> triangles(static_cast<size_t>(9 * f.total + 9), sentinel());
  EXPECT_TRUE(host_engine::engine.fill(mt_power_map::standard, stride, p, f.offsets.data(), triangles.data(), memory));
  return triangles;
}

// The distinct samples of a grid: corners and z-face centres on nz + 1 planes,
// cell centres and the other face centres on nz.
long grid_samples(const marchingtet_pars& p) {
  const long nx = p.nx, ny = p.ny, nz = p.nz;
  return (nz + 1) * ((nx + 1) * (ny + 1) + nx * ny) + nz * (nx * ny + nx * (ny + 1) + (nx + 1) * ny);
}

TEST(HostEngine, FillReplaysWhatItsCountKept) {
  struct replay_case {
    const char* what;
    marchingtet_pars pars;
    long stride;  // 0: the passes' own launch frame
  };
  const replay_case cases[] = {
      {"16^3 with the origin on a corner", grid(lo, hi, 16, 16, 16, 6, 2.0f), 0},
      {"70 x 60 x 3: slots by ranges", grid(lo, hi, 70, 60, 3, 5, 2.0f), 0},
      {"9 x 7 x 5 on a stride of 21", grid(lo, hi, 9, 7, 5, 6, 2.0f), 21},
      {"sphere of radius 1, 17 x 19 x 23", grid(lo, hi, 17, 19, 23, 0, 1.0f), 0},
  };
  for (const replay_case& c : cases) {
    long stride = c.stride;
    if (stride == 0) {
      mt_launch_shape s{};
      ASSERT_TRUE(mt_launch_shape_for(c.pars, &s)) << c.what;
      stride = s.total;
    }
    const engine_fill plain = engine_counts(c.pars, stride, nullptr);
    const std::vector<float> want = engine_triangles(c.pars, stride, plain, nullptr);
    ASSERT_GT(plain.total, 0) << c.what;

    // The fill meets only the kept cells: it evaluates nothing and frees the record.
    mt_count_memory memory;
    const engine_fill kept = engine_counts(c.pars, stride, &memory);
    EXPECT_TRUE(same_bytes(kept.counts, plain.counts)) << c.what;
    ASSERT_NE(memory.kept, nullptr) << c.what;
    const host_engine::engine_counters before = host_engine::counters();
    EXPECT_TRUE(same_bytes(engine_triangles(c.pars, stride, kept, &memory), want)) << c.what;
    const host_engine::engine_counters after = host_engine::counters();
    EXPECT_EQ(after.points, before.points) << c.what;
    EXPECT_EQ(after.reused - before.reused, grid_samples(c.pars)) << c.what;
    EXPECT_EQ(memory.kept, nullptr) << c.what;

    // A record kept only up to a plane: the fill replays that far and evaluates the rest.
    mt_count_memory half;
    engine_counts(c.pars, stride, &half);
    auto* record = static_cast<host_engine::kept_cells*>(half.kept);
    ASSERT_NE(record, nullptr);
    record->planes_kept = c.pars.nz / 2;
    for (long k = record->planes_kept; k < c.pars.nz; ++k) host_engine::kept_cells_drop_plane(record, k);
    EXPECT_TRUE(same_bytes(engine_triangles(c.pars, stride, kept, &half), want)) << c.what << ", half kept";

    // A record of another grid is not used.
    marchingtet_pars other = c.pars;
    other.fpars.niter += 1;
    mt_count_memory foreign;
    engine_counts(other, stride, &foreign);
    EXPECT_TRUE(same_bytes(engine_triangles(c.pars, stride, kept, &foreign), want)) << c.what << ", other grid";
  }
}

// A part of a launch (the threads t0 ... t1 - 1) is that launch's slots t0
// ... t1 - 1, bit for bit: strides above and below a plane's cells, parts
// that skip planes, span plane ends, or are empty, a whole launch as a part.
TEST(HostEngine, PartsAreTheirSlotsOfTheWholeLaunch) {
  struct part_case {
    const char* what;
    marchingtet_pars pars;
    long stride;
    long t0, t1;
  };
  const marchingtet_pars small = grid(lo, hi, 9, 7, 5, 6, 2.0f);  // 63 cells a plane
  const part_case cases[] = {
      {"stride 21 (3 slots a plane's cells): a middle part", small, 21, 5, 13},
      {"stride 21: the last slot alone", small, 21, 20, 21},
      {"stride 21: the whole launch as a part", small, 21, 0, 21},
      {"stride 100 (over a plane): a part that spans a plane's end", small, 100, 50, 80},
      {"stride 100: a part in planes 0, 1, 3 and 4, not 2", small, 100, 0, 3},
      {"stride 1000 (a cell a thread): a part in planes 2 and 3 only", small, 1000, 130, 200},
      {"stride 21: an empty part", small, 21, 7, 7},
  };
  for (const part_case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine_fill whole = engine_counts(c.pars, c.stride, nullptr);
    const std::vector<float> all = engine_triangles(c.pars, c.stride, whole, nullptr);
    const long n = c.t1 - c.t0;
    std::vector<int> counts(static_cast<size_t>(n) + 1, -7);
    ASSERT_TRUE(host_engine::part_count(mt_power_map::standard, c.stride, c.pars, c.t0, c.t1, counts.data()));
    EXPECT_EQ(std::vector<int>(counts.begin(), counts.begin() + n),
              std::vector<int>(whole.counts.begin() + c.t0, whole.counts.begin() + c.t1));
    EXPECT_EQ(counts[static_cast<size_t>(n)], -7) << "past the part's slots";
    // The part's own buffer: the whole one's floats from offsets[t0] to offsets[t1].
    const long begin = whole.offsets[static_cast<size_t>(c.t0)];
    const long end = c.t1 < c.stride ? whole.offsets[static_cast<size_t>(c.t1)] : 9 * whole.total;
    std::vector<long> offsets;
    for (long t = c.t0; t < c.t1; ++t) offsets.push_back(whole.offsets[static_cast<size_t>(t)] - begin);
    std::vector<float> mine(static_cast<size_t>(end - begin + 9), sentinel());
    ASSERT_TRUE(
        host_engine::part_fill(mt_power_map::standard, c.stride, c.pars, c.t0, c.t1, offsets.data(), mine.data()));
    std::vector<float> want(all.begin() + begin, all.begin() + end);
    want.resize(want.size() + 9, sentinel());
    EXPECT_TRUE(same_bytes(mine, want));
  }
}

TEST(HostEngine, CountersShowEverySampleEvaluatedOnceOrTakenFromItsMirror) {
  const marchingtet_pars p = grid(lo, hi, 32, 32, 32, 64, 2.0f);
  const long samples = grid_samples(p);
  host_engine::engine_counters c0 = host_engine::counters();
  float area = 0.0f;
  ruvidez_test::capture_stdout([&] { area = marchingtets_area_gpu(p); });
  const host_engine::engine_counters c1 = host_engine::counters();
  EXPECT_GT(area, 0.0f);
  EXPECT_EQ(c1.points - c0.points + c1.mirrored - c0.mirrored, samples);
  EXPECT_GT(c1.mirrored - c0.mirrored, samples / 5);
  EXPECT_GT(c1.cycles - c0.cycles, 0);
  EXPECT_GT(c1.skipped - c0.skipped, 0);
  EXPECT_GT(c1.escapes - c0.escapes, 0);
  EXPECT_LE(c1.escapes - c0.escapes + c1.cycles - c0.cycles, c1.points - c0.points);

  // The mesh pass evaluates the same samples once, and its fill takes them all from its count.
  bagoftriangles bag;
  ruvidez_test::capture_stdout([&] { EXPECT_EQ(marchingtets_gpu_checked(p, &bag), ruvidez::kelcu_success); });
  const host_engine::engine_counters c2 = host_engine::counters();
  EXPECT_EQ(c2.points - c1.points, c1.points - c0.points);
  EXPECT_EQ(c2.steps - c1.steps, c1.steps - c0.steps);
  EXPECT_EQ(c2.reused - c1.reused, samples);
  EXPECT_GT(bag.triangle_count(), 0);
}

// Points that exercise every branch of the iteration: the origin and points
// whose orbit reaches it (NaN), the y axis (azimuth atan2(0, 0)), escaping
// points, points that stay bounded, NaN and infinite coordinates, interleaved
// at random so that they share vector lanes with ordinary points.
std::vector<cuvec3f> evaluator_points() {
  std::vector<cuvec3f> pts;
  std::mt19937 gen(20240611);
  std::uniform_real_distribution<float> box(-1.3f, 1.3f);
  std::uniform_int_distribution<int> pick(0, 15);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int q = 0; q < 6000; ++q) {
    switch (pick(gen)) {
      case 0: pts.emplace_back(0.0f, 0.0f, 0.0f); break;
      case 1: pts.emplace_back(0.0f, box(gen), 0.0f); break;
      case 2: pts.emplace_back(box(gen) * 8.0f, box(gen), box(gen)); break;
      case 3: pts.emplace_back(nan, box(gen), box(gen)); break;
      case 4: pts.emplace_back(box(gen), inf, box(gen)); break;
      case 5: pts.emplace_back(box(gen) * 1e-20f, box(gen) * 1e-20f, box(gen) * 1e-20f); break;
      default: pts.emplace_back(box(gen), box(gen), box(gen)); break;
    }
  }
  return pts;
}

TEST(HostEngine, EvaluatorGivesTheScalarFunctionsBits) {
  const std::vector<cuvec3f> pts = evaluator_points();
  const size_t n = pts.size();
  std::vector<float> x(n), y(n), z(n);
  for (size_t q = 0; q < n; ++q) {
    x[q] = pts[q].x;
    y[q] = pts[q].y;
    z[q] = pts[q].z;
  }
  // With the bailout 1e30 an orbit on the y axis overflows x^8 to infinity
  // before it escapes, and the map itself makes a NaN (infinity times the
  // sine of 0), not a function.
  const main_functionpars params[] = {{0, 2.0f, 10.0f}, {1, 2.0f, 10.0f},  {9, 2.0f, 10.0f},
                                      {48, 1.5f, 4.0f}, {-3, 2.0f, 10.0f}, {9, 2.0f, 1e30f}};
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const bool fast : {false, true}) {
      for (main_functionpars fp : params) {
        std::vector<float> got(n, sentinel());
        host_engine::evaluate_points(fp, fast ? mt_power_map::fast : mt_power_map::standard, x.data(), y.data(),
                                     z.data(), got.data(), static_cast<long>(n));
        int wrong = 0;
        for (size_t q = 0; q < n; ++q) {
          const float want = fast ? main_function_fastpower(pts[q], fp) : main_function(pts[q], fp);
          // Every NaN the iteration makes is the default NaN; a NaN coordinate's own payload
          // may meet it in a sum, where the compiler's operand order picks the payload.
          const bool nan_input = std::isnan(pts[q].x) || std::isnan(pts[q].y) || std::isnan(pts[q].z);
          const bool same =
              std::memcmp(&want, &got[q], sizeof(float)) == 0 || (nan_input && std::isnan(want) && std::isnan(got[q]));
          if (!same && ++wrong <= 3) {
            ADD_FAILURE() << ruvidez::devmath::host_isa_name(isa) << (fast ? " fast" : "") << " niter " << fp.niter
                          << " at (" << pts[q].x << ", " << pts[q].y << ", " << pts[q].z << "): " << got[q]
                          << " instead of " << want;
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

// The refill puts the next points of a batch into whatever lanes are free:
// batches of every size from 1 to a few more than the lanes (so that some
// refills take fewer points than there are free lanes, and a batch may end
// in the middle of a vector), with points that start beyond the bailout
// radius and so never take a lane, and a first count of 0, whose value every
// point writes before its first step. Each value, each count and the number
// of points finished must be the scalar function's.
TEST(HostEngine, TheRefillTakesBatchesOfAnySizeIntoAnyFreeLanes) {
  const std::vector<cuvec3f> pts = evaluator_points();
  const int n = static_cast<int>(pts.size());
  std::vector<float> x(n), y(n), z(n);
  for (int q = 0; q < n; ++q) {
    x[q] = pts[q].x;
    y[q] = pts[q].y;
    z[q] = pts[q].z;
  }
  const int counts[] = {0, 3, 9};
  const long stride = n + 1;
  for (const host_isa isa : ruvidez_test::supported_host_isas()) {
    const ruvidez_test::host_isa_scope on(isa);
    for (const mt_power_map map : {mt_power_map::standard, mt_power_map::fast}) {
      host_engine::evaluator e = host_engine::make_evaluator({9, 2.0f, 4.0f}, map);
      e.params.targets = counts;
      e.params.ntargets = 3;
      e.params.out_stride = stride;
      std::vector<float> got(static_cast<size_t>(stride * 3), sentinel());
      std::vector<float*> to;
      for (int q = 0; q < n; ++q) to.push_back(&got[q]);
      alignas(64) host_engine::lanes_state lanes;
      e.lanes->reset(&lanes);
      int size = 1;
      for (int q = 0; q < n; q += size, size = size % (host_engine::lanes_max + 5) + 1) {
        e.lanes->feed(&lanes, e.params, &x[q], &y[q], &z[q], &to[q], nullptr, std::min(size, n - q));
      }
      e.lanes->drain(&lanes, e.params);
      const std::string what =
          std::string(ruvidez::devmath::host_isa_name(isa)) + (map == mt_power_map::fast ? " fast" : " standard");
      EXPECT_EQ(lanes.counts.points, n) << what;
      int wrong = 0;
      for (int t = 0; t < 3; ++t) {
        main_functionpars fp{counts[t], 2.0f, 4.0f};
        for (int q = 0; q < n; ++q) {
          if (std::isnan(x[q]) || std::isnan(y[q]) || std::isnan(z[q])) continue;  // no pinned NaN bits
          const float want =
              map == mt_power_map::fast ? main_function_fastpower(pts[q], fp) : main_function(pts[q], fp);
          const float have = got[q + t * stride];
          if (std::memcmp(&want, &have, sizeof want) != 0 && ++wrong <= 3) {
            ADD_FAILURE() << what << " count " << counts[t] << " point " << q << ": " << have << " instead of " << want;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << what;
    }
  }
}

// One binary runs on processors with and without AVX2 and AVX-512: only the
// files named *_avx2 and *_avx512 may hold AVX code (only the latter ZMM and
// opmask registers), and they must not emit a weak (inline, template)
// function, whose wide copy the linker could keep for every other file.
TEST(HostEngine, OnlyTheWideFilesHoldWideCode) {
  const std::string lib = std::string(RUVIDEZ_BINARY_DIR) + "/libruvidez.a";
  const ruvidez_test::command_result dump = ruvidez_test::run_command("objdump -d --no-show-raw-insn " + lib);
  if (dump.status != 0) GTEST_SKIP() << "objdump could not read " << lib;
  std::string member;
  int avx2_members = 0;
  int avx512_members = 0;
  std::string offenders;
  size_t at = 0;
  while (at < dump.output.size()) {
    const size_t end = std::min(dump.output.find('\n', at), dump.output.size());
    const std::string line = dump.output.substr(at, end - at);
    at = end + 1;
    const size_t format = line.find(":     file format");
    if (format != std::string::npos) {
      member = line.substr(0, format);
      if (member.find("_avx2.") != std::string::npos) ++avx2_members;
      if (member.find("_avx512.") != std::string::npos) ++avx512_members;
      continue;
    }
    const bool in_avx2 = member.find("_avx2.") != std::string::npos;
    const bool in_avx512 = member.find("_avx512.") != std::string::npos;
    const bool vex = line.find("%ymm") != std::string::npos || line.find(":\tv") != std::string::npos;
    const bool evex = line.find("%zmm") != std::string::npos || line.find("%k") != std::string::npos;
    const bool wrong = (evex && !in_avx512) || (vex && !in_avx2 && !in_avx512);
    if (wrong && offenders.find(member) == std::string::npos) offenders += member + " ";
  }
  EXPECT_EQ(avx2_members, 2) << "the devmath and lane files for AVX2";
  EXPECT_EQ(avx512_members, 3) << "the devmath, lane and double lane files for AVX-512";
  EXPECT_EQ(offenders, "") << "AVX or AVX-512 instructions outside their files";

  const ruvidez_test::command_result symbols = ruvidez_test::run_command(
      "nm -A " + lib + " | grep -E '_avx(2|512).cpp.o:' | grep -E ' [WVu] ' | grep -v ' DW.ref.' || true");
  // (DW.ref.__gxx_personality_v0, which some builds emit, is a pointer to the
  // unwinder's routine, data and not code.)
  EXPECT_EQ(symbols.output, "") << "weak symbols in an AVX2 or AVX-512 file";
}

}  // namespace

#endif
