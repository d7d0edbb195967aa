// The mesh simplifier (simplify/simplify.hpp) and the slab-by-slab
// simplification over the pass's planes (simplify/slab_simplify.hpp): the
// result is a closed, oriented 2-manifold of input vertices, bit for bit,
// with no zero-area face; locked, boundary and slab-border vertices stay; the
// face count falls to about the ratio; bad input is refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "levelset/indexed_mesh.hpp"
#include "simplify/simplify.hpp"
#include "simplify/slab_simplify.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez::cuvec3f;
using ruvidez_test::experiment_grid;
using ruvidez_test::grid;

using position_bits = std::array<uint32_t, 3>;

position_bits bits_at(const float* vertices, long v) {
  position_bits b;
  std::memcpy(b.data(), vertices + 3 * v, sizeof b);
  return b;
}

std::set<position_bits> positions(const mt_indexed_mesh& m) {
  std::set<position_bits> s;
  for (long v = 0; v < m.nvertices; ++v) s.insert(bits_at(m.vertices, v));
  return s;
}

// The mesh's edges by their ends' positions, each a directed edge of one
// face: an edge in two faces, once each way, is a manifold edge of a
// consistently oriented mesh; an edge found one way only is open.
std::map<std::pair<position_bits, position_bits>, int> directed_edges(const mt_indexed_mesh& m) {
  std::map<std::pair<position_bits, position_bits>, int> edges;
  for (long f = 0; f < m.nfaces; ++f) {
    for (int i = 0; i < 3; ++i) {
      ++edges[{bits_at(m.vertices, m.faces[3 * f + i]), bits_at(m.vertices, m.faces[3 * f + (i + 1) % 3])}];
    }
  }
  return edges;
}

// The open edges (one way only) of a mesh, or a failure when an edge runs
// one way in two faces (a second pair of faces on it, or a flipped face).
testing::AssertionResult open_edges(const mt_indexed_mesh& m, std::set<std::pair<position_bits, position_bits>>* open) {
  const auto edges = directed_edges(m);
  for (const auto& [edge, count] : edges) {
    if (count != 1) return testing::AssertionFailure() << "an edge runs one way in " << count << " faces";
    if (edges.count({edge.second, edge.first}) == 0) open->insert(edge);
  }
  return testing::AssertionSuccess();
}

double face_area2(const mt_indexed_mesh& m, long f) {
  const float* a = m.vertices + 3L * m.faces[3 * f];
  const float* b = m.vertices + 3L * m.faces[3 * f + 1];
  const float* c = m.vertices + 3L * m.faces[3 * f + 2];
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
}

// What every simplified mesh must be, against the full mesh it came from:
// made of its vertices (bit for bit, each once), every face with area, every
// edge in two faces once each way, open only where the full mesh is open.
void expect_clean_simplification(const mt_indexed_mesh& full, const mt_indexed_mesh& s, const std::string& what) {
  const std::set<position_bits> from = positions(full);
  const std::set<position_bits> kept = positions(s);
  EXPECT_EQ(kept.size(), static_cast<size_t>(s.nvertices)) << what << ": two vertices at one position";
  for (const position_bits& p : kept) ASSERT_EQ(from.count(p), 1u) << what << ": a vertex the full mesh lacks";
  for (long f = 0; f < s.nfaces; ++f) ASSERT_GT(face_area2(s, f), 0.0) << what << ": face " << f << " has no area";
  std::set<std::pair<position_bits, position_bits>> open_full;
  std::set<std::pair<position_bits, position_bits>> open_simplified;
  ASSERT_TRUE(open_edges(full, &open_full)) << what << " (full mesh)";
  ASSERT_TRUE(open_edges(s, &open_simplified)) << what;
  EXPECT_TRUE(open_simplified == open_full) << what << ": the open edges (on the box) changed, " << open_full.size()
                                            << " before, " << open_simplified.size() << " after";
}

mt_simplify_input input_of(const mt_indexed_mesh& m, const unsigned char* locked = nullptr) {
  mt_simplify_input in;
  in.vertices = m.vertices;
  in.nvertices = m.nvertices;
  in.faces = m.faces;
  in.nfaces = m.nfaces;
  in.locked = locked;
  return in;
}

struct grid_case {
  const char* what;
  marchingtet_pars pars;
  bool open;  // the surface leaves the box
};

const grid_case grids[] = {
    {"sphere 16^3", experiment_grid(16, 16, 16, 0, 1.0f), false},
    {"fractal 32^3 niter 8", experiment_grid(32, 32, 32, 8), false},
    {"box cutting the fractal", grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 21, 17, 23, 16), true},
};

TEST(SimplifyMesh, KeepsAClosedOrientedManifoldOfInputVerticesAtAboutTheRatio) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const grid_case& g : grids) {
    mt_indexed_mesh full;
    ASSERT_EQ(mt_indexed_mesh_pass(g.pars, mt_power_map::standard, &full), ruvidez::kelcu_success) << g.what;
    for (double ratio : {0.5, 0.1}) {
      const std::string what = std::string(g.what) + " at " + std::to_string(ratio);
      mt_indexed_mesh s;
      std::vector<int> map(static_cast<size_t>(full.nvertices));
      ASSERT_EQ(mt_simplify_mesh(input_of(full), ratio, &s, map.data()), ruvidez::kelcu_success) << what;
      expect_clean_simplification(full, s, what);
      const double target = std::ceil(ratio * static_cast<double>(full.nfaces));
      EXPECT_LE(s.nfaces, static_cast<long>(g.open ? 1.3 * target : target)) << what;
      EXPECT_GE(s.nfaces, static_cast<long>(0.95 * target)) << what;
      // The map names each kept vertex's place in the result.
      long kept = 0;
      for (long v = 0; v < full.nvertices; ++v) {
        if (map[v] < 0) continue;
        ++kept;
        ASSERT_EQ(bits_at(s.vertices, map[v]), bits_at(full.vertices, v)) << what;
      }
      EXPECT_EQ(kept, s.nvertices) << what;
    }
  }
}

TEST(SimplifyMesh, LockedVerticesStay) {
  RUVIDEZ_REQUIRE_DEVICE();
  mt_indexed_mesh full;
  ASSERT_EQ(mt_indexed_mesh_pass(experiment_grid(20, 20, 20, 0, 1.0f), mt_power_map::standard, &full),
            ruvidez::kelcu_success);
  std::vector<unsigned char> locked(static_cast<size_t>(full.nvertices), 0);
  for (long v = 0; v < full.nvertices; v += 7) locked[v] = 1;
  mt_indexed_mesh s;
  std::vector<int> map(static_cast<size_t>(full.nvertices));
  ASSERT_EQ(mt_simplify_mesh(input_of(full, locked.data()), 0.02, &s, map.data()), ruvidez::kelcu_success);
  expect_clean_simplification(full, s, "sphere with every 7th vertex locked");
  for (long v = 0; v < full.nvertices; v += 7) ASSERT_GE(map[v], 0) << "locked vertex " << v << " removed";
  // Two locked vertices are never joined by a new edge, so fewer collapses are allowed than without locks.
  EXPECT_LT(s.nvertices, full.nvertices / 3) << "the unlocked vertices go";
}

TEST(SimplifyMesh, RefusesBadInputWithAReasonAndAnEmptyMesh) {
  // A tetrahedron's surface, then faces that break it.
  const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const int tetrahedron[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  const int third_face_on_an_edge[] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 1, 4};
  const int repeated_corner[] = {0, 0, 1};
  const int missing_vertex[] = {0, 1, 5};
  struct bad_case {
    const char* what;
    const int* faces;
    long nfaces;
    double ratio;
    const char* says;
  };
  const bad_case cases[] = {
      {"ratio 0", tetrahedron, 4, 0.0, "ratio"},
      {"ratio -1", tetrahedron, 4, -1.0, "ratio"},
      {"ratio 1.5", tetrahedron, 4, 1.5, "ratio"},
      {"ratio NaN", tetrahedron, 4, std::nan(""), "ratio"},
      {"a third face on an edge", third_face_on_an_edge, 5, 0.5, "2-manifold"},
      {"a face with one vertex twice", repeated_corner, 1, 0.5, "2-manifold"},
      {"a face naming vertex 5 of 5", missing_vertex, 1, 0.5, "does not exist"},
  };
  for (const bad_case& c : cases) {
    mt_simplify_input in;
    in.vertices = corners;
    in.nvertices = 5;
    in.faces = c.faces;
    in.nfaces = c.nfaces;
    mt_indexed_mesh out;
    EXPECT_EQ(mt_simplify_mesh(in, c.ratio, &out, nullptr), ruvidez::kelcu_failure) << c.what;
    EXPECT_NE(std::string(out.message).find(c.says), std::string::npos) << c.what << ": " << out.message;
    EXPECT_EQ(out.nvertices + out.nfaces, 0) << c.what;
  }
  mt_simplify_input in;
  in.vertices = corners;
  in.nvertices = 4;
  in.faces = tetrahedron;
  in.nfaces = 4;
  mt_indexed_mesh out;
  ASSERT_EQ(mt_simplify_mesh(in, 0.1, &out, nullptr), ruvidez::kelcu_success);
  EXPECT_EQ(out.nfaces, 4) << "a tetrahedron has no collapse that keeps a manifold";
}

// Slabs of so many planes (their face budget out of reach at these grids),
// the joined mesh simplified once more up to whole faces.
mt_simplify_limits slabs_of(long planes, long whole) {
  mt_simplify_limits limits;
  limits.slab_planes = planes;
  limits.whole_faces = whole;
  return limits;
}

// The default limits but one.
template <class T>
mt_simplify_limits with_limit(T mt_simplify_limits::*limit, T value) {
  mt_simplify_limits limits;
  limits.*limit = value;
  return limits;
}

// The vertices that the first plane of each slab (but the first) shares with
// the plane below: the slab borders' vertices, by position. A slab ends
// after slab_planes planes, or at the first plane where its faces reach
// slab_faces.
struct border_sink {
  long slab_planes;
  long slab_faces;
  long planes = 0;  // in the slab so far
  long faces = 0;
  long slabs = 1;
  long largest_slab = 0;  // faces
  long largest_plane = 0;
  long crossed_borders = 0;             // borders that faces cross (none where the surface is not)
  std::map<long, position_bits> below;  // vertex number -> position, of the plane before
  std::map<long, position_bits> current;
  std::set<position_bits> border;
  std::set<uint32_t> border_z;  // the z of every border vertex, by bits
};

bool take_border(void* context, const mt_mesh_plane& plane) {
  border_sink* s = static_cast<border_sink*>(context);
  s->below.swap(s->current);
  s->current.clear();
  for (long v = 0; v < plane.nvertices; ++v) s->current[plane.first_vertex + v] = bits_at(plane.vertices, v);
  s->largest_plane = std::max(s->largest_plane, plane.nfaces);
  const bool starts_slab = s->planes > 0 && (s->planes >= s->slab_planes || s->faces >= s->slab_faces);
  if (starts_slab) {
    ++s->slabs;
    s->planes = 0;
    s->faces = 0;
  }
  ++s->planes;
  s->faces += plane.nfaces;
  s->largest_slab = std::max(s->largest_slab, s->faces);
  if (!starts_slab) return true;
  const size_t before = s->border.size();
  for (long i = 0; i < 3 * plane.nfaces; ++i) {
    if (plane.faces[i] >= plane.first_vertex) continue;
    const position_bits p = s->below.at(plane.faces[i]);
    s->border.insert(p);
    s->border_z.insert(p[2]);
  }
  if (s->border.size() > before) ++s->crossed_borders;
  return true;
}

struct slab_case {
  const char* what;
  marchingtet_pars pars;
  long slab_planes;
  double ratio;
  double lowest, highest;  // the share of the full mesh's faces left
  long slab_faces = mt_simplify_slab_faces;
};

const slab_case slab_cases[] = {
    {"sphere 24^3, slabs of 5", experiment_grid(24, 24, 24, 0, 1.0f), 5, 0.1, 0.09, 0.16},
    {"fractal 48^3, slabs of 8", experiment_grid(48, 48, 48, 32), 8, 0.5, 0.48, 0.55},
    {"fractal 48^3, slabs of 8", experiment_grid(48, 48, 48, 32), 8, 0.1, 0.09, 0.2},
    {"fast map 40^3, slabs of 16", experiment_grid(40, 40, 40, 32), 16, 0.1, 0.09, 0.2},
    {"box cutting the fractal, slabs of 4", grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 21, 17, 23, 16), 4, 0.2,
     0.18, 0.45},
    // Slabs of a few planes where the surface is dense, of more towards the
    // poles: ended by their faces, or by their planes where those run out first.
    {"fractal 48^3, 40000 faces a slab", experiment_grid(48, 48, 48, 32), 64, 0.1, 0.09, 0.22, 40000},
    {"fractal 48^3, 40000 faces or 8 planes", experiment_grid(48, 48, 48, 32), 8, 0.1, 0.09, 0.22, 40000},
};

TEST(SlabSimplify, SlabsJoinIntoAClosedManifoldWithTheirBordersWhereTheFullMeshHasThem) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const slab_case& c : slab_cases) {
    const mt_power_map map = std::strstr(c.what, "fast") != nullptr ? mt_power_map::fast : mt_power_map::standard;
    const std::string what = std::string(c.what) + " at " + std::to_string(c.ratio);
    mt_indexed_mesh full;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, map, &full), ruvidez::kelcu_success) << what;
    border_sink borders{c.slab_planes, c.slab_faces, 0, 0, 1, 0, 0, 0, {}, {}, {}, {}};
    mt_mesh_plane_sink sink;
    sink.context = &borders;
    sink.take = take_border;
    char message[200] = {};
    ASSERT_EQ(mt_indexed_mesh_planes(c.pars, map, 0, c.pars.nz, sink, message), ruvidez::kelcu_success) << what;
    ASSERT_GT(borders.border.size(), 0u) << what;
    // Each border is one plane of the lattice: its vertices share their z, bit for bit.
    EXPECT_EQ(borders.border_z.size(), static_cast<size_t>(borders.crossed_borders)) << what;
    if (c.slab_faces == mt_simplify_slab_faces) {
      EXPECT_EQ(borders.slabs, (c.pars.nz + c.slab_planes - 1) / c.slab_planes) << what;
      EXPECT_EQ(borders.crossed_borders, borders.slabs - 1) << what;
    } else {
      EXPECT_GT(borders.crossed_borders, 3) << what << ": the budget ends slabs";
    }
    // A slab passes its budget by less than the plane that ends it.
    EXPECT_LT(borders.largest_slab, c.slab_faces + borders.largest_plane) << what;

    mt_indexed_mesh s;
    mt_simplify_counts counts;
    mt_simplify_limits limits = slabs_of(c.slab_planes, 0);
    limits.slab_faces = c.slab_faces;
    ASSERT_EQ(mt_simplified_mesh_pass(c.pars, map, c.ratio, limits, &s, &counts), ruvidez::kelcu_success)
        << what << ": " << s.message;
    EXPECT_EQ(counts.full_faces, full.nfaces) << what;
    EXPECT_EQ(counts.full_vertices, full.nvertices) << what;
    EXPECT_EQ(counts.slabs, borders.slabs) << what;
    EXPECT_EQ(counts.largest_slab, borders.largest_slab) << what;
    expect_clean_simplification(full, s, what);
    const std::set<position_bits> kept = positions(s);
    for (const position_bits& p : borders.border) ASSERT_EQ(kept.count(p), 1u) << what << ": a border vertex moved";
    const double share = static_cast<double>(s.nfaces) / static_cast<double>(full.nfaces);
    EXPECT_GE(share, c.lowest) << what;
    EXPECT_LE(share, c.highest) << what;
  }
}

// Locked borders keep faces at low ratios; one more pass over the joined
// mesh, borders free, brings it to the target with the same guarantees.
TEST(SlabSimplify, AMissedTargetIsReachedByAPassOverTheJoinedMesh) {
  RUVIDEZ_REQUIRE_DEVICE();
  const slab_case cases[] = {
      {"fractal 48^3, slabs of 8", experiment_grid(48, 48, 48, 32), 8, 0.02, 0.019, 0.026},
      {"box cutting the fractal, slabs of 4", grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 21, 17, 23, 16), 4, 0.05,
       0.049, 0.15},
  };
  for (const slab_case& c : cases) {
    const std::string what = std::string(c.what) + " at " + std::to_string(c.ratio);
    mt_indexed_mesh full;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, mt_power_map::standard, &full), ruvidez::kelcu_success) << what;
    mt_indexed_mesh slabs_only;
    mt_simplify_counts counts;
    ASSERT_EQ(mt_simplified_mesh_pass(c.pars, mt_power_map::standard, c.ratio, slabs_of(c.slab_planes, 0), &slabs_only,
                                      &counts),
              ruvidez::kelcu_success)
        << what;
    EXPECT_FALSE(counts.whole) << what;
    EXPECT_GT(slabs_only.nfaces, 1.2 * c.ratio * full.nfaces) << what << ": the borders keep faces";
    mt_indexed_mesh s;
    ASSERT_EQ(mt_simplified_mesh_pass(c.pars, mt_power_map::standard, c.ratio,
                                      slabs_of(c.slab_planes, mt_simplify_whole_faces), &s, &counts),
              ruvidez::kelcu_success)
        << what;
    EXPECT_TRUE(counts.whole) << what;
    EXPECT_EQ(counts.slab_faces, slabs_only.nfaces) << what;
    expect_clean_simplification(full, s, what);
    const double share = static_cast<double>(s.nfaces) / static_cast<double>(full.nfaces);
    EXPECT_GE(share, c.lowest) << what;
    EXPECT_LE(share, c.highest) << what;
  }
}

// The slabs are cut by their planes and faces alone; how many run at once
// (a count, or an estimate of their memory, down to one at a time) changes
// nothing in the result, the pass over the joined mesh included.
TEST(SlabSimplify, TheSameBytesWhateverNumberOfSlabsRunsAtOnce) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars pars = experiment_grid(32, 32, 32, 32);
  std::vector<float> first_vertices;
  std::vector<int> first_faces;
  mt_simplify_counts first_counts;
  for (unsigned jobs : {1u, 2u, 7u}) {
    for (long memory : {0L, 5L * 6000 * mt_simplify_bytes_a_face, mt_simplify_memory_bytes}) {
      const std::string what = std::to_string(jobs) + " at once, " + std::to_string(memory) + " bytes";
      mt_simplify_limits limits;
      limits.slab_faces = 6000;
      limits.jobs = jobs;
      limits.memory_bytes = memory;
      mt_indexed_mesh s;
      mt_simplify_counts counts;
      ASSERT_EQ(mt_simplified_mesh_pass(pars, mt_power_map::standard, 0.02, limits, &s, &counts),
                ruvidez::kelcu_success)
          << what << ": " << s.message;
      const std::vector<float> vertices(s.vertices, s.vertices + 3 * s.nvertices);
      const std::vector<int> faces(s.faces, s.faces + 3 * s.nfaces);
      if (first_faces.empty()) {
        EXPECT_GE(counts.slabs, 8) << "a few slabs in flight at once";
        EXPECT_TRUE(counts.whole) << "the pass over the joined mesh is part of what must not change";
        ASSERT_GT(faces.size(), 0u);
        first_vertices = vertices;
        first_faces = faces;
        first_counts = counts;
        continue;
      }
      EXPECT_EQ(counts.slabs, first_counts.slabs) << what;
      EXPECT_EQ(counts.slab_faces, first_counts.slab_faces) << what;
      EXPECT_TRUE(vertices == first_vertices) << what << ": the vertices differ";
      EXPECT_TRUE(faces == first_faces) << what << ": the faces differ";
    }
  }
}

TEST(SlabSimplify, RatioOneGivesTheFullMeshBitForBit) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const grid_case& g : grids) {
    mt_indexed_mesh full;
    ASSERT_EQ(mt_indexed_mesh_pass(g.pars, mt_power_map::standard, &full), ruvidez::kelcu_success) << g.what;
    mt_indexed_mesh s;
    ASSERT_EQ(
        mt_simplified_mesh_pass(g.pars, mt_power_map::standard, 1.0, slabs_of(3, mt_simplify_whole_faces), &s, nullptr),
        ruvidez::kelcu_success)
        << g.what;
    ASSERT_EQ(s.nvertices, full.nvertices) << g.what;
    ASSERT_EQ(s.nfaces, full.nfaces) << g.what;
    EXPECT_EQ(std::memcmp(s.vertices, full.vertices, 3 * sizeof(float) * full.nvertices), 0) << g.what;
    EXPECT_EQ(std::memcmp(s.faces, full.faces, 3 * sizeof(int) * full.nfaces), 0) << g.what;
  }
}

TEST(SlabSimplify, RefusesABadRatioOrSlabAndARefusedGrid) {
  const marchingtet_pars sphere = experiment_grid(8, 8, 8, 0, 1.0f);
  marchingtet_pars empty_grid = sphere;
  empty_grid.nz = 0;
  struct bad_case {
    const char* what;
    marchingtet_pars pars;
    double ratio;
    mt_simplify_limits limits;
  };
  const bad_case cases[] = {
      {"ratio 0", sphere, 0.0, slabs_of(4, 0)},
      {"ratio 1.01", sphere, 1.01, slabs_of(4, 0)},
      {"ratio NaN", sphere, std::nan(""), slabs_of(4, 0)},
      {"slab 0", sphere, 0.5, slabs_of(0, 0)},
      {"a face budget of 0", sphere, 0.5, with_limit(&mt_simplify_limits::slab_faces, 0L)},
      {"0 slabs at once", sphere, 0.5, with_limit(&mt_simplify_limits::jobs, 0u)},
      {"a negative memory budget", sphere, 0.5, with_limit(&mt_simplify_limits::memory_bytes, -1L)},
      {"no planes of cells", empty_grid, 0.5, slabs_of(4, 0)},
  };
  for (const bad_case& c : cases) {
    mt_indexed_mesh s;
    EXPECT_EQ(mt_simplified_mesh_pass(c.pars, mt_power_map::standard, c.ratio, c.limits, &s, nullptr),
              ruvidez::kelcu_failure)
        << c.what;
    EXPECT_NE(s.message[0], '\0') << c.what;
    EXPECT_EQ(s.nvertices + s.nfaces, 0) << c.what;
  }
}

}  // namespace
