// The indexed mesh against the mesh pass (the same triangles but for cuts
// moved off the lattice points, the area of the area pass), its cleanness
// (no two vertices at one position, no zero-area face, also with samples
// exactly at the level), its closedness (every inner edge in exactly two
// faces, once in each direction; a sphere has Euler characteristic 2), the
// edges left open lying on the box, the vertices numbered at their first
// use, both engines giving the same buffers, and the refused grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "levelset/chunk_pass.hpp"
#include "levelset/detail/clean_cut.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kernel_set.hpp"
#include "levelset/mesh_pass.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cuvec3f;
using ruvidez_test::grid;
using namespace ruvidez::fractallevelset;

using triangle_bits = std::array<unsigned int, 9>;

triangle_bits bits_of(const float* f) {
  triangle_bits b;
  std::memcpy(b.data(), f, sizeof b);
  return b;
}

std::vector<triangle_bits> sorted_soup(const float* floats, long ntri) {
  std::vector<triangle_bits> t;
  for (long i = 0; i < ntri; ++i) t.push_back(bits_of(floats + 9 * i));
  std::sort(t.begin(), t.end());
  return t;
}

std::vector<triangle_bits> sorted_faces(const mt_indexed_mesh& m) {
  std::vector<triangle_bits> t;
  for (long f = 0; f < m.nfaces; ++f) {
    float xyz[9];
    for (int v = 0; v < 3; ++v) std::memcpy(xyz + 3 * v, m.vertices + 3L * m.faces[3 * f + v], 3 * sizeof(float));
    t.push_back(bits_of(xyz));
  }
  std::sort(t.begin(), t.end());
  return t;
}

// Directed edge (a, b) -> how many faces run along it.
std::map<std::pair<int, int>, int> directed_edges(const mt_indexed_mesh& m) {
  std::map<std::pair<int, int>, int> e;
  for (long f = 0; f < m.nfaces; ++f) {
    const int* v = m.faces + 3 * f;
    for (int s = 0; s < 3; ++s) ++e[{v[s], v[(s + 1) % 3]}];
  }
  return e;
}

int mesh_pass(const marchingtet_pars& pars, mt_power_map map, bagoftriangles* bag) {
  int status = 0;
  ruvidez_test::capture_stdout([&] {
    status =
        map == mt_power_map::fast ? marchingtets_gpu_checked_fastpower(pars, bag) : marchingtets_gpu_checked(pars, bag);
  });
  return status;
}

struct mesh_case {
  const char* what;
  marchingtet_pars pars;
  mt_power_map map;
  bool leaves_box;  // the surface reaches the box's faces
};

const mesh_case mesh_cases[] = {
    {"fractal 24^3 niter 8", grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 24, 24, 8), mt_power_map::standard,
     false},
    {"offset box, unequal counts", grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 17, 11, 23, 16),
     mt_power_map::standard, true},
    {"fast power map", grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 20, 20, 20, 32), mt_power_map::fast, false},
    {"sphere through the box's faces", grid({-0.8f, -0.9f, -1.1f}, {1.3f, 0.7f, 0.6f}, 13, 9, 15, 0, 1.0f),
     mt_power_map::standard, true},
};

// The coordinates of all triangle corners, each axis sorted on its own: two
// lists of triangles that differ only by small moves of their corners have
// lists that differ by at most those moves.
std::vector<float> sorted_axes(const float* corners, long ntri) {
  std::vector<float> axes[3];
  for (long q = 0; q < 9 * ntri; ++q) axes[q % 3].push_back(corners[q]);
  std::vector<float> all;
  for (auto& a : axes) {
    std::sort(a.begin(), a.end());
    all.insert(all.end(), a.begin(), a.end());
  }
  return all;
}

float cell_diagonal(const marchingtet_pars& p) {
  const cuvec3f d = p.uppercorner - p.lowercorner;
  return std::sqrt(d.x * d.x / (p.nx * p.nx) + d.y * d.y / (p.ny * p.ny) + d.z * d.z / (p.nz * p.nz));
}

TEST(IndexedMesh, HoldsTheMeshPassTrianglesWithCutsKeptInsideTheirEdges) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const mesh_case& c : {mesh_cases[1], mesh_cases[3]}) {
    bagoftriangles bag;
    ASSERT_EQ(mesh_pass(c.pars, c.map, &bag), ruvidez::kelcu_success) << c.what;
    mt_indexed_mesh m;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &m), ruvidez::kelcu_success) << c.what << ": " << m.message;
    // No sample of these grids is 0 or NaN, so the tetrahedra are cut alike.
    ASSERT_EQ(m.nfaces, bag.triangle_count()) << c.what;
    ASSERT_GT(m.nfaces, 100) << c.what;
    std::vector<float> corners;
    for (long i = 0; i < 3 * m.nfaces; ++i) {
      const float* p = m.vertices + 3L * m.faces[i];
      corners.insert(corners.end(), p, p + 3);
    }
    const std::vector<float> mine = sorted_axes(corners.data(), m.nfaces);
    const std::vector<float> theirs = sorted_axes(bag.trianglebuffer.data, m.nfaces);
    // A cut moves by at most the kept fraction of its edge, plus a float step.
    const float allowed = 2.0f * mt_clean_min_fraction * cell_diagonal(c.pars) + 1e-6f;
    float worst = 0.0f;
    for (size_t q = 0; q < mine.size(); ++q) worst = std::max(worst, std::fabs(mine[q] - theirs[q]));
    EXPECT_LE(worst, allowed) << c.what;
    EXPECT_GT(worst, 0.0f) << c.what << ": no cut was moved off a lattice point";
    // Every vertex is used, numbered by its first use.
    int next = 0;
    for (long i = 0; i < 3 * m.nfaces; ++i) {
      ASSERT_LE(m.faces[i], next) << c.what;
      if (m.faces[i] == next) ++next;
    }
    EXPECT_EQ(next, m.nvertices) << c.what;
  }
}

// Grids with samples exactly at the level (the sphere of radius 1 through
// lattice points at 24 cells a side), the fractal whose steep values put
// cuts within rounding of lattice points, and an open box.
const mesh_case clean_cases[] = {
    {"sphere through lattice points, 24^3", grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 24, 24, 0, 1.0f),
     mt_power_map::standard, false},
    {"sphere, 23^3", grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 23, 23, 23, 0, 1.0f), mt_power_map::standard,
     false},
    {"fractal 48^3 niter 32", grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 48, 48, 48, 32), mt_power_map::standard,
     false},
    mesh_cases[1],
    mesh_cases[2],
};

TEST(IndexedMesh, HasNoSharedPositionsNoZeroAreaFacesAndTheAreaPassArea) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const mesh_case& c : clean_cases) {
    mt_indexed_mesh m;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &m), ruvidez::kelcu_success) << c.what << ": " << m.message;
    std::vector<std::array<unsigned int, 3>> positions(static_cast<size_t>(m.nvertices));
    std::memcpy(positions.data(), m.vertices, 12 * m.nvertices);
    std::sort(positions.begin(), positions.end());
    EXPECT_TRUE(std::adjacent_find(positions.begin(), positions.end()) == positions.end())
        << c.what << ": two vertices at one position";
    double area = 0.0;
    long zero = 0;
    for (long f = 0; f < m.nfaces; ++f) {
      double p[3][3];
      for (int v = 0; v < 3; ++v) {
        for (int a = 0; a < 3; ++a) p[v][a] = m.vertices[3L * m.faces[3 * f + v] + a];
      }
      const double e[2][3] = {{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]},
                              {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]}};
      const double n[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                           e[0][0] * e[1][1] - e[0][1] * e[1][0]};
      const double twice = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      zero += twice == 0.0 ? 1 : 0;
      area += 0.5 * twice;
    }
    EXPECT_EQ(zero, 0) << c.what << ": zero-area faces";
    // The area pass's triangles' areas summed exactly (its float total rounds
    // by 1e-6 and more on its own at these sizes).
    mt_chunk_result exact;
    const mt_kernel_set& kernels = c.map == mt_power_map::fast ? mt_fastpower_kernels() : mt_standard_kernels();
    ASSERT_EQ(mt_chunk_pass(c.pars, kernels, 0, c.pars.nz, &exact), ruvidez::kelcu_success) << exact.error;
    EXPECT_NEAR(area / exact_sum_to_double(exact.area), 1.0, 1e-6) << c.what;
  }
}

// Every vertex has one position and no two share one, so numbering the
// corners by position at their first use, face by face, is the numbering
// the mesh promises; the rows are numbered on many threads, which must not
// show. Grids of one row, one column and one plane of cells too.
TEST(IndexedMesh, VerticesAreNumberedAtTheirFirstUseInFaceOrder) {
  RUVIDEZ_REQUIRE_DEVICE();
  std::vector<mesh_case> cases(std::begin(clean_cases), std::end(clean_cases));
  cases.push_back({"one row of cells", grid({-1.2f, -0.04f, -1.2f}, {1.2f, 0.04f, 1.2f}, 40, 1, 37, 8),
                   mt_power_map::standard, true});
  cases.push_back({"one column of cells", grid({-0.05f, -1.1f, -1.2f}, {0.05f, 1.2f, 1.1f}, 1, 41, 35, 0, 1.0f),
                   mt_power_map::standard, true});
  cases.push_back({"one plane of cells", grid({-1.2f, -1.1f, -0.3f}, {1.1f, 1.2f, -0.2f}, 43, 39, 1, 16),
                   mt_power_map::standard, true});
  for (const mesh_case& c : cases) {
    mt_indexed_mesh m;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &m), ruvidez::kelcu_success) << c.what << ": " << m.message;
    ASSERT_GT(m.nfaces, 100) << c.what;
    std::map<std::array<unsigned int, 3>, int> number_of;
    std::vector<std::array<unsigned int, 3>> first_uses;
    long wrong = 0;
    for (long f = 0; f < 3 * m.nfaces; ++f) {
      std::array<unsigned int, 3> at;
      ASSERT_GE(m.faces[f], 0) << c.what;
      ASSERT_LT(m.faces[f], m.nvertices) << c.what;
      std::memcpy(at.data(), m.vertices + 3L * m.faces[f], 12);
      const auto seen = number_of.emplace(at, static_cast<int>(first_uses.size()));
      if (seen.second) first_uses.push_back(at);
      wrong += seen.first->second != m.faces[f] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0) << c.what << ": corners whose number is not that of their position's first use";
    ASSERT_EQ(static_cast<long>(first_uses.size()), m.nvertices) << c.what;
    EXPECT_EQ(std::memcmp(first_uses.data(), m.vertices, 12 * m.nvertices), 0) << c.what;
  }
}

TEST(IndexedMesh, InnerEdgesHaveTwoFacesOnceEachWayAndOpenEdgesLieOnTheBox) {
  RUVIDEZ_REQUIRE_DEVICE();
  std::vector<mesh_case> cases(std::begin(mesh_cases), std::end(mesh_cases));
  cases.insert(cases.end(), std::begin(clean_cases), std::end(clean_cases));
  for (const mesh_case& c : cases) {
    mt_indexed_mesh m;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &m), ruvidez::kelcu_success) << c.what;
    const auto edges = directed_edges(m);
    const cuvec3f lo = c.pars.lowercorner;
    const cuvec3f hi = c.pars.uppercorner;
    // A vertex on a box face: a cut of an edge that lies in that face.
    auto on_box = [&](int v) {
      const float* p = m.vertices + 3L * v;
      const float lov[3] = {lo.x, lo.y, lo.z};
      const float hiv[3] = {hi.x, hi.y, hi.z};
      for (int a = 0; a < 3; ++a) {
        if (std::fabs(p[a] - lov[a]) < 1e-6f || std::fabs(p[a] - hiv[a]) < 1e-6f) return true;
      }
      return false;
    };
    long open = 0;
    for (const auto& [edge, count] : edges) {
      ASSERT_EQ(count, 1) << c.what << ": edge " << edge.first << "-" << edge.second << " runs one way in two faces";
      if (edges.count({edge.second, edge.first}) == 0) {
        ++open;
        EXPECT_TRUE(on_box(edge.first) && on_box(edge.second)) << c.what << ": open edge inside the box";
      }
    }
    EXPECT_EQ(open > 0, c.leaves_box) << c.what << ": " << open << " open edges";
  }
}

TEST(IndexedMesh, SphereInsideTheBoxIsOneClosedOutwardSurface) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars pars = grid({-1.3f, -1.25f, -1.2f}, {1.2f, 1.3f, 1.25f}, 18, 21, 19, 0, 1.0f);
  mt_indexed_mesh m;
  ASSERT_EQ(mt_indexed_mesh_pass(pars, mt_power_map::standard, &m), ruvidez::kelcu_success);
  const auto edges = directed_edges(m);
  for (const auto& [edge, count] : edges) {
    ASSERT_EQ(count, 1);
    ASSERT_EQ(edges.count({edge.second, edge.first}), 1u) << "open edge " << edge.first << "-" << edge.second;
    ASSERT_NE(edge.first, edge.second) << "degenerate face";
  }
  const long e = static_cast<long>(edges.size()) / 2;
  EXPECT_EQ(m.nvertices - e + m.nfaces, 2) << "V - E + F of a sphere";
  // Outward: the signed volume (divergence theorem) is that of the unit ball.
  double volume = 0.0;
  for (long f = 0; f < m.nfaces; ++f) {
    const float* a = m.vertices + 3L * m.faces[3 * f];
    const float* b = m.vertices + 3L * m.faces[3 * f + 1];
    const float* c = m.vertices + 3L * m.faces[3 * f + 2];
    volume +=
        (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
        6.0;
  }
  EXPECT_NEAR(volume, 4.0 * M_PI / 3.0, 0.05);
}

TEST(IndexedMesh, HostEngineAndKernelsBuildTheSameBuffers) {
#if !defined(RUVIDEZ_BACKEND_HOST)
  GTEST_SKIP() << "the host engine exists on the host backend only";
#else
  for (const mesh_case& c : mesh_cases) {
    mt_indexed_mesh engine;
    mt_indexed_mesh kernels;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &engine), ruvidez::kelcu_success);
    const bool previous = set_accelerated_kernels(false);
    const int status = mt_indexed_mesh_pass(c.pars, c.map, &kernels);
    set_accelerated_kernels(previous);
    ASSERT_EQ(status, ruvidez::kelcu_success) << c.what << ": " << kernels.message;
    ASSERT_EQ(engine.nvertices, kernels.nvertices) << c.what;
    ASSERT_EQ(engine.nfaces, kernels.nfaces) << c.what;
    EXPECT_EQ(std::memcmp(engine.vertices, kernels.vertices, 12 * engine.nvertices), 0) << c.what;
    EXPECT_EQ(std::memcmp(engine.faces, kernels.faces, 12 * engine.nfaces), 0) << c.what;
  }
#endif
}

TEST(IndexedMesh, RefusedGridsSayWhyAndLeaveTheMeshEmpty) {
  marchingtet_pars escaping = grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 8, 8, 4);
  escaping.fpars.bailout = 1000.0f;  // iterates whose eighth power overflows: NaN vertices
  struct refused {
    const char* what;
    marchingtet_pars pars;
    const char* says;
  };
  const refused cases[] = {
      {"no cells along y", grid({-1, -1, -1}, {1, 1, 1}, 4, 0, 4), "at least 1"},
      {"nx*ny beyond an int", grid({-1, -1, -1}, {1, 1, 1}, 70000, 70000, 1), "too large"},
      {"a bailout past the bound", escaping, "at most 200"},
  };
  for (const refused& c : cases) {
    mt_indexed_mesh m;
    EXPECT_EQ(mt_indexed_mesh_pass(c.pars, mt_power_map::standard, &m), ruvidez::kelcu_failure) << c.what;
    EXPECT_NE(std::string(m.message).find(c.says), std::string::npos) << c.what << ": " << m.message;
    EXPECT_EQ(m.nfaces, 0);
    EXPECT_EQ(m.vertices, nullptr);
  }
}

TEST(IndexedMesh, KernelPathThatCannotHaveItsBuffersFailsAndKeepsNothing) {
  if (!ruvidez_test::fault_injection_available()) GTEST_SKIP() << "no fault injection on this backend";
  const bool previous = set_accelerated_kernels(false);
  const size_t blocks = ruvidez_test::live_device_blocks();
  mt_indexed_mesh m;
  ruvidez_test::fail_device_allocation(1);
  const int status =
      mt_indexed_mesh_pass(grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 8, 8, 8), mt_power_map::standard, &m);
  ruvidez_test::fail_device_allocation(0);
  set_accelerated_kernels(previous);
  EXPECT_EQ(status, ruvidez::kelcu_failure);
  EXPECT_NE(std::string(m.message).find("out of memory"), std::string::npos) << m.message;
  EXPECT_EQ(m.nfaces, 0);
  EXPECT_EQ(ruvidez_test::live_device_blocks(), blocks);
}

}  // namespace
