// The GPU mesh pass: the count and fill kernels against the cell code run
// on the host, the prefix sum into float offsets, the pass's report lines,
// its agreement with the area pass, and every failure path (one line, the
// bag as documented, no device block left, no error left pending).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_pass.hpp"
#include "support/bags.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/host_alloc.hpp"
#include "util/launch.hpp"

#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/detail/fault_injection.hpp"
#endif

namespace {

using ruvidez_test::bag_area;
using ruvidez_test::bag_floats;

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;
using ruvidez_test::capture_stdout;

using ruvidez_test::grid;

// The fractal in the Hausdorff experiment's box, and the sphere of radius 1 (no iteration).
marchingtet_pars fractal(int n, int niter) { return ruvidez_test::experiment_grid(n, n, n, niter, 2.0f); }
marchingtet_pars sphere(int nx, int ny, int nz) { return ruvidez_test::experiment_grid(nx, ny, nz, 0, 1.0f); }

mt_launch_shape shape_of(const marchingtet_pars& p) {
  mt_launch_shape s{};
  EXPECT_TRUE(mt_launch_shape_for(p, &s));
  return s;
}

// Thread t's cells as the kernels walk them, evaluated on the host. Returns
// whether a device's rounding can change the triangles' classification: it
// cannot when every value of the thread's cells is at least 1e-4 from 0 (the
// fixtures' spheres move by a few 1e-7 on a device).
template <class Visit>
bool walk_thread(const marchingtet_pars& p, const mt_launch_shape& s, int t, Visit visit) {
  marchingtet_pars copy = p;
  bool certain = true;
  for (long I = t; I < s.cells; I += s.total) {
    mtcube cube;
    mtgetcube(copy, I, cube);
    cube.eval_function(copy.fpars);
    for (float f : cube.fvals) certain = certain && std::fabs(f) >= 1e-4f;
    visit(cube);
  }
  return certain;
}

// Whether a device's thread t must give the host's triangles: on the host
// backend every thread, on a GPU those whose classification is certain.
bool comparable(bool certain) { return ruvidez_test::kernels_round_as_the_host || certain; }

template <class T>
T* device_copy_of(const std::vector<T>& host) {
  T* dev = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dev), host.size() * sizeof(T)), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(dev, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
  return dev;
}

template <class T>
std::vector<T> host_copy_of(const T* dev, size_t n) {
  std::vector<T> host(n);
  EXPECT_EQ(cudaMemcpy(host.data(), dev, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
  return host;
}

struct kernel_grid {
  const char* what;
  marchingtet_pars pars;
};

// A grid smaller than one block (most threads get no cell) and one where every thread walks several cells.
const kernel_grid kernel_grids[] = {
    {"12 cells, 256 threads", sphere(3, 2, 2)},
    {"4000 cells, 512 threads", sphere(20, 20, 10)},
};

TEST(MeshKernels, CountsCoverEveryCellAndThreadsBeyondTheGridCountZero) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const kernel_grid& g : kernel_grids) {
    const mt_launch_shape s = shape_of(g.pars);
    int* dev = device_copy_of(std::vector<int>(s.total, -7));  // stale values the kernel must overwrite
    ruvidez::launch(marchingtets_gpu_tricount, s.nblocks, s.nthreads)(g.pars, dev);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << g.what;
    const std::vector<int> counts = host_copy_of(dev, s.total);
    long total = 0;
    int compared = 0;
    for (int t = 0; t < s.total; ++t) {
      int expected = 0;
      if (comparable(walk_thread(g.pars, s, t, [&](const mtcube& c) { expected += c.count_triangles(); }))) {
        EXPECT_EQ(counts[t], expected) << g.what << ": thread " << t;
        compared += t < s.cells;
      }
      if (t >= s.cells) {
        EXPECT_EQ(counts[t], 0) << g.what << ": thread " << t << " has no cell";
      }
      total += counts[t];
    }
    EXPECT_GT(total, 0) << g.what << ": the fixture should cut the sphere";
    EXPECT_GT(compared, 0) << g.what;
    cudaFree(dev);
  }
}

TEST(MeshKernels, FillWritesEachThreadsTrianglesAtItsOffsetAndNothingElse) {
  RUVIDEZ_REQUIRE_DEVICE();
  const float guard = -12345.0f;
  constexpr int guard_floats = 64;
  for (const kernel_grid& g : kernel_grids) {
    const mt_launch_shape s = shape_of(g.pars);
    std::vector<int> counts(s.total, 0);
    std::vector<long> offsets(s.total, 0);
    int* devcounts = device_copy_of(counts);
    long* devoffsets = device_copy_of(offsets);
    ruvidez::launch(marchingtets_gpu_tricount, s.nblocks, s.nthreads)(g.pars, devcounts);
    cudaDeviceSynchronize();
    const long total =
        mt_count_tris_and_accum_offset(counts.data(), devcounts, offsets.data(), devoffsets, s.nblocks, s.nthreads);
    ASSERT_GT(total, 0) << g.what;

    // The host's version of the buffer: each thread's cells, in order, from its
    // offset on (on a GPU, of the threads whose triangles must agree).
    std::vector<float> expected(9 * total + guard_floats, guard);
    std::vector<bool> compare(s.total, true);
    for (int t = 0; t < s.total; ++t) {
      std::vector<float> own;
      long o = 0;
      compare[t] = comparable(walk_thread(g.pars, s, t, [&](const mtcube& c) {
        own.resize(static_cast<size_t>(o) + 9 * 48);  // at most 2 triangles in each of 24 tetrahedra
        c.fill_trianglebuffer(own.data(), o);
      }));
      if (!compare[t]) continue;
      ASSERT_EQ(o, 9L * counts[t]) << g.what << ": thread " << t;
      std::copy(own.begin(), own.begin() + o, expected.begin() + offsets[t]);
    }
    float* devtriangles = device_copy_of(std::vector<float>(expected.size(), guard));
    ruvidez::launch(marchingtets_gpu_meshfill, s.nblocks, s.nthreads)(g.pars, devoffsets, devtriangles);
    cudaDeviceSynchronize();
    ASSERT_EQ(cudaGetLastError(), cudaSuccess) << g.what;
    const std::vector<float> got = host_copy_of(devtriangles, expected.size());
    const size_t mesh_floats = static_cast<size_t>(9 * total);
    for (int t = 0; t < s.total; ++t) {
      if (!compare[t]) continue;
      for (long i = offsets[t]; i < offsets[t] + 9L * counts[t]; ++i) {
        if (ruvidez_test::kernels_round_as_the_host) {
          ASSERT_EQ(got[i], expected[i]) << g.what << ": float " << i << " of thread " << t;
        } else {
          // Vertices of cut points: the device's rounding moves them by a few 1e-6 at most.
          ASSERT_NEAR(got[i], expected[i], 1e-5f) << g.what << ": float " << i << " of thread " << t;
        }
      }
    }
    for (size_t i = mesh_floats; i < got.size(); ++i)
      ASSERT_EQ(got[i], guard) << g.what << ": float " << i << " past the mesh";
    cudaFree(devcounts);
    cudaFree(devoffsets);
    cudaFree(devtriangles);
  }
}

TEST(MeshOffsets, ExclusivePrefixSumInFloatsOver64Bits) {
  RUVIDEZ_REQUIRE_DEVICE();
  struct offset_case {
    const char* what;
    std::vector<int> counts;
    long total;
    std::vector<long> offsets;
  };
  const long big = INT_MAX;
  const offset_case cases[] = {
      {"zeros", {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"threads after the last count keep the running offset", {3, 0, 2, 0}, 5, {0, 27, 27, 45}},
      // Counts a real grid cannot reach, beyond what 32 bits hold; the limit check relies on the exact total.
      {"sums past 32 bits", {big, big, 1, 0}, 2 * big + 1, {0, 9 * big, 18 * big, 18 * big + 9}},
      {"a negative value is not a count", {1, -1, 2, 0}, -1, {}},
  };
  for (const offset_case& c : cases) {
    const int n = static_cast<int>(c.counts.size());
    int* devcounts = device_copy_of(c.counts);
    long* devoffsets = device_copy_of(std::vector<long>(n, -1));
    std::vector<int> hostcounts(n, 0);
    std::vector<long> hostoffsets(n, -1);
    EXPECT_EQ(mt_count_tris_and_accum_offset(hostcounts.data(), devcounts, hostoffsets.data(), devoffsets, 2, n / 2),
              c.total)
        << c.what;
    EXPECT_EQ(hostcounts, c.counts) << c.what;
    if (c.total >= 0) {
      EXPECT_EQ(hostoffsets, c.offsets) << c.what;
      EXPECT_EQ(host_copy_of(devoffsets, n), c.offsets) << c.what << ": offsets on the device";
    }
    cudaFree(devcounts);
    cudaFree(devoffsets);
  }
  EXPECT_EQ(mt_count_tris_and_accum_offset(nullptr, nullptr, nullptr, nullptr, 0, 256), 0) << "no slots";
}

TEST(MeshLimits, ABagHoldsAtMost238609294Triangles) {
  EXPECT_EQ(mt_max_bag_triangles, static_cast<long>(INT_MAX / 9));
  EXPECT_TRUE(mt_mesh_fits_bag(0));
  EXPECT_TRUE(mt_mesh_fits_bag(238609294L));
  EXPECT_FALSE(mt_mesh_fits_bag(238609295L));
  EXPECT_FALSE(mt_mesh_fits_bag(-1));
}

void fill_bag(bagoftriangles* bag, const std::vector<float>& floats) {
  bag->trianglebuffer.resize(static_cast<int>(floats.size()));
  for (size_t i = 0; i < floats.size(); ++i) bag->trianglebuffer.data[i] = floats[i];
}

TEST(MeshPass, PrintsTheLaunchLineAndTheCountAndFillsTheBag) {
  RUVIDEZ_REQUIRE_DEVICE();
  bagoftriangles bag;
  int status = 0;
  const std::string out = capture_stdout([&] { status = marchingtets_gpu_checked(fractal(32, 8), &bag); });
  EXPECT_EQ(status, ruvidez::kelcu_success);
  ASSERT_GT(bag.triangle_count(), 0);
  EXPECT_EQ(bag.trianglebuffer.length % 9, 0);
  EXPECT_EQ(out, "debug: launching marchingtets_gpu_tricount with <9,256>\nmarchingtets_gpu: triangle count = " +
                     std::to_string(bag.triangle_count()) + "\n");
}

TEST(MeshPass, NoSurfaceGivesNoTrianglesAndAnEmptyBag) {
  RUVIDEZ_REQUIRE_DEVICE();
  struct empty_case {
    const char* what;
    marchingtet_pars pars;
    std::vector<float> before;
  };
  const empty_case cases[] = {
      {"box inside the sphere, fresh bag", grid({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f}, 6, 6, 6, 0, 1.0f), {}},
      {"box far outside the fractal, bag holding a mesh", grid({5, 5, 5}, {6, 6, 6}, 6, 6, 6, 8, 2.0f),
       std::vector<float>(18, 0.5f)},
  };
  for (const empty_case& c : cases) {
    bagoftriangles bag;
    fill_bag(&bag, c.before);
    const std::string out = capture_stdout([&] { marchingtets_gpu(c.pars, &bag); });
    EXPECT_NE(out.find("marchingtets_gpu: triangle count = 0\n"), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(bag.trianglebuffer.length, 0) << c.what;
  }
}

TEST(MeshPass, ASecondPassOnTheSameBagKeepsItsBuffer) {
  RUVIDEZ_REQUIRE_DEVICE();
  bagoftriangles bag;
  capture_stdout([&] { marchingtets_gpu(fractal(16, 8), &bag); });
  const std::vector<float> first = bag_floats(bag);
  const float* buffer = bag.trianglebuffer.data;
  capture_stdout([&] { marchingtets_gpu(fractal(16, 8), &bag); });
  EXPECT_EQ(bag.trianglebuffer.data, buffer);
  EXPECT_EQ(std::memcmp(bag_floats(bag).data(), first.data(), first.size() * sizeof(float)), 0);
  EXPECT_EQ(bag.trianglebuffer.length, static_cast<int>(first.size()));
}

TEST(MeshPass, AreaPassEqualsTheSumOfTheMeshsTriangleAreas) {
  RUVIDEZ_REQUIRE_DEVICE();
  struct area_case {
    const char* what;
    marchingtet_pars pars;
  };
  const area_case cases[] = {{"fractal", fractal(24, 8)}, {"unit sphere", sphere(20, 20, 20)}};
  for (const area_case& c : cases) {
    bagoftriangles bag;
    float area = 0.0f;
    capture_stdout([&] {
      marchingtets_gpu(c.pars, &bag);
      area = marchingtets_area_gpu(c.pars);
    });
    // The same float areas; only the order of the single-precision additions differs.
    EXPECT_NEAR(bag_area(bag), area, 1e-5 * area) << c.what;
  }
}

#if defined(RUVIDEZ_BACKEND_HOST)

// Failure paths, driven by the runtime stand-in's hooks. The pass allocates,
// in order, device counts, host counts, device offsets, host offsets, then
// the device triangles and the bag's storage; it copies counts to the host,
// offsets to the device, then the triangles back.
class MeshPassFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    cudaGetLastError();
    baseline = cuda_standin::live_device_blocks();
    capture_stdout([&] { ASSERT_EQ(marchingtets_gpu_checked(pars, &reference), ruvidez::kelcu_success); });
    ASSERT_GT(reference.trianglebuffer.length, 18);
  }
  void TearDown() override {
    cuda_standin::clear_fault_injection();
    ruvidez::util::fail_host_allocation(0);
  }

  const marchingtet_pars pars = sphere(8, 8, 8);
  bagoftriangles reference;
  size_t baseline = 0;
};

TEST_F(MeshPassFailures, OneLineAndTheBagAsDocumented) {
  enum class bag_after { unchanged, empty };
  struct failure_case {
    const char* what;
    int device_allocation;
    int host_allocation;
    int copy;
    bool pending_error;  // an error the runtime reports at the count kernel's synchronisation
    int kernel;          // the k-th launch of the kernels as written is refused (the count pass makes one)
    const char* last_line;
    bool launched;
    bag_after bag;
  };
  const char* counting = "marchingtets_gpu error: failed to allocate counting buffers\n";
  const char* offsets = "marchingtets_gpu error: failed to allocate offset buffers; the bag is unchanged\n";
  const char* triangles = "marchingtets_gpu error: failed to allocate the triangle buffer; the bag is unchanged\n";
  const char* copying = "marchingtets_gpu error: failed to copy the triangle counts or offsets; the bag is unchanged\n";
  const std::string refused = cudaGetErrorString(cudaErrorLaunchOutOfResources);
  const std::string count_kernel = "marchingtets_gpu_tricount error: " + refused + "\n";
  const std::string fill_kernel = "marchingtets_gpu_meshfill error: " + refused + "\n";
  const failure_case cases[] = {
      {"device counts", 1, 0, 0, false, 0, counting, false, bag_after::unchanged},
      {"host counts", 0, 1, 0, false, 0, counting, false, bag_after::unchanged},
      {"device offsets", 2, 0, 0, false, 0, offsets, false, bag_after::unchanged},
      {"host offsets", 0, 2, 0, false, 0, offsets, false, bag_after::unchanged},
      {"device triangles", 3, 0, 0, false, 0, triangles, true, bag_after::unchanged},
      {"the bag's new storage", 0, 3, 0, false, 0, triangles, true, bag_after::unchanged},
      {"counts to the host", 0, 0, 1, false, 0, copying, true, bag_after::unchanged},
      {"offsets to the device", 0, 0, 2, false, 0, copying, true, bag_after::unchanged},
      {"triangles back", 0, 0, 3, false, 0,
       "marchingtets_gpu error: failed to copy the triangles back; the bag is empty\n", true, bag_after::empty},
      {"pending error at the count kernel", 0, 0, 0, true, 0, nullptr, true, bag_after::unchanged},
      {"count kernel", 0, 0, 0, false, 1, count_kernel.c_str(), true, bag_after::unchanged},
      {"fill kernel: nothing unwritten reaches the bag", 0, 0, 0, false, 2, fill_kernel.c_str(), true,
       bag_after::unchanged},
  };
  const std::vector<float> before(18, 0.25f);
  for (const failure_case& c : cases) {
    bagoftriangles bag;
    fill_bag(&bag, before);
    int status = 0;
    const bool engine = set_accelerated_kernels(c.kernel == 0);
    const std::string out = capture_stdout([&] {
      cuda_standin::fail_kernel(c.kernel, false);
      cuda_standin::fail_device_allocation(c.device_allocation);
      ruvidez::util::fail_host_allocation(c.host_allocation);
      cuda_standin::fail_device_copy(c.copy);
      if (c.pending_error) cuda_standin::set_last_error(cudaErrorInvalidValue);
      status = marchingtets_gpu_checked(pars, &bag);
      cuda_standin::clear_fault_injection();
      ruvidez::util::fail_host_allocation(0);
    });
    set_accelerated_kernels(engine);
    EXPECT_EQ(status, ruvidez::kelcu_failure) << c.what;
    const std::string last = c.pending_error ? std::string("marchingtets_gpu_tricount error: ") +
                                                   cudaGetErrorString(cudaErrorInvalidValue) + "\n"
                                             : c.last_line;
    ASSERT_GE(out.size(), last.size()) << c.what;
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << c.what << "\n" << out;
    EXPECT_EQ(out.find("debug: launching") != std::string::npos, c.launched) << c.what << "\n" << out;
    EXPECT_EQ(out.find(" error: "), out.rfind(" error: ")) << c.what << ": one error line\n" << out;
    if (c.bag == bag_after::unchanged) {
      EXPECT_EQ(bag_floats(bag), before) << c.what;
    } else {
      EXPECT_EQ(bag.trianglebuffer.length, 0) << c.what;
    }
    EXPECT_EQ(cuda_standin::live_device_blocks(), baseline) << c.what << ": device blocks left behind";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": the pass left its error pending";

    // Nothing of the failure lingers: the next pass on the same bag is complete.
    capture_stdout([&] { EXPECT_EQ(marchingtets_gpu_checked(pars, &bag), ruvidez::kelcu_success) << c.what; });
    EXPECT_EQ(bag_floats(bag), bag_floats(reference)) << c.what;
  }
}

TEST_F(MeshPassFailures, TooLargeAGridIsRefusedBeforeAnyAllocation) {
  bagoftriangles bag;
  fill_bag(&bag, std::vector<float>(9, 1.0f));
  int status = 0;
  const std::string out = capture_stdout([&] { status = marchingtets_gpu_checked(sphere(65536, 65536, 2), &bag); });
  EXPECT_EQ(status, ruvidez::kelcu_failure);
  EXPECT_EQ(out.rfind("marchingtets_gpu error: ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_EQ(bag.trianglebuffer.length, 9);
  EXPECT_EQ(cuda_standin::live_device_blocks(), baseline);
}

#endif  // RUVIDEZ_BACKEND_HOST

}  // namespace
