// The streaming writer against the whole-mesh writers: on a table of grids
// (the fractal, an offset box the surface leaves, the fast map, the sphere
// through lattice points at n 23 and 24), PLY and binary STL, on a seekable
// file after other bytes and on a pipe, with a spill file and without, the
// bytes, counts and area are those of the whole mesh, in as many sweeps as
// the writer promises. The planes of a
// slab are the whole grid's planes, and the refusals say why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/mesh_files.hpp"
#include "levelset/mesh_stream.hpp"
#include "levelset/ply_file.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"

namespace {

using ruvidez::cuvec3f;
using ruvidez_test::experiment_grid;
using ruvidez_test::grid;
using namespace ruvidez::fractallevelset;

struct stream_case {
  const char* what;
  marchingtet_pars pars;
  mt_power_map map;
};

const stream_case stream_cases[] = {
    {"fractal 24^3 niter 8", experiment_grid(24, 24, 24, 8), mt_power_map::standard},
    {"offset box, unequal counts", grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 17, 11, 23, 16),
     mt_power_map::standard},
    {"fast power map", experiment_grid(20, 20, 20, 32), mt_power_map::fast},
    {"sphere through lattice points, n 23", experiment_grid(23, 23, 23, 0, 1.0f), mt_power_map::standard},
    {"sphere through lattice points, n 24", experiment_grid(24, 24, 24, 0, 1.0f), mt_power_map::standard},
};

const char* const comments = "n 24\nniter 8";

std::string whole_file(FILE* fp) {
  std::string bytes;
  std::rewind(fp);
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, fp)) > 0;) bytes.append(block, n);
  return bytes;
}

// What a writer puts on a seekable file that already holds a few bytes.
template <class Write>
std::string on_file(const std::string& before, Write&& write) {
  FILE* fp = std::tmpfile();
  if (fp == nullptr) return "no temporary file";
  std::fputs(before.c_str(), fp);
  const int status = write(fp);
  std::string bytes = whole_file(fp);
  std::fclose(fp);
  return status == ruvidez::kelcu_success ? bytes : "failed";
}

// What a writer puts through a pipe, read by another thread.
template <class Write>
std::string on_pipe(Write&& write) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  std::string bytes;
  std::thread reader([&] {
    char block[65536];
    for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;) bytes.append(block, static_cast<size_t>(n));
  });
  FILE* fp = fdopen(ends[1], "wb");
  const int status = write(fp);
  std::fclose(fp);
  reader.join();
  close(ends[0]);
  return status == ruvidez::kelcu_success ? bytes : "failed";
}

double face_order_area(const mt_indexed_mesh& m) {
  double sum = 0.0;
  for (long f = 0; f < m.nfaces; ++f) {
    triangle t;
    for (int v = 0; v < 3; ++v) {
      const float* p = m.vertices + 3L * m.faces[3 * f + v];
      t.p[v] = cuvec3f(p[0], p[1], p[2]);
    }
    sum += static_cast<double>(t.area());
  }
  return sum;
}

TEST(MeshStream, WritesTheWholeMeshFilesBytesOnFilesAndPipes) {
  RUVIDEZ_REQUIRE_DEVICE();
  for (const stream_case& c : stream_cases) {
    mt_indexed_mesh mesh;
    ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &mesh), ruvidez::kelcu_success) << c.what << ": " << mesh.message;
    ASSERT_GT(mesh.nfaces, 100) << c.what;
    mt_ply_extras extras;
    extras.comments = comments;
    const std::string ply = on_file("", [&](FILE* fp) { return save_ply_stream(mesh, fp, extras); });
    const std::string stl = on_file("", [&](FILE* fp) { return save_stl_binary_stream(mesh, fp); });
    for (const mt_stream_format format : {mt_stream_format::ply, mt_stream_format::stl_binary}) {
      const bool is_ply = format == mt_stream_format::ply;
      const std::string& want = is_ply ? ply : stl;
      for (const bool seekable : {true, false}) {
        for (const bool spilled : {false, true}) {
          SCOPED_TRACE(std::string(c.what) + (is_ply ? ", PLY" : ", STL") + (seekable ? ", file" : ", pipe") +
                       (spilled ? ", spilled" : ""));
          FILE* spill = spilled ? std::tmpfile() : nullptr;
          ASSERT_TRUE(spill != nullptr || !spilled);
          mt_stream_request request;
          request.format = format;
          request.ply_comments = comments;
          request.seekable = seekable;
          request.spill = spill;
          mt_stream_outcome outcome;
          const auto write = [&](FILE* fp) { return mt_stream_mesh(c.pars, c.map, request, fp, &outcome); };
          // On a file the stream starts where the file is, not at its start.
          const std::string got = seekable ? on_file("before", write) : on_pipe(write);
          EXPECT_EQ(outcome.message, std::string());
          EXPECT_TRUE(got == (seekable ? "before" : "") + want) << got.size() << " bytes, not " << want.size();
          EXPECT_EQ(outcome.nvertices, mesh.nvertices);
          EXPECT_EQ(outcome.nfaces, mesh.nfaces);
          EXPECT_EQ(outcome.area, face_order_area(mesh));
          EXPECT_EQ(outcome.sweeps, spilled || (!is_ply && seekable) ? 1 : is_ply && !seekable ? 3 : 2);
          if (spill != nullptr) std::fclose(spill);
        }
      }
    }
  }
}

// The corners and new vertices of planes k0 ... k1 - 1.
struct slab_record {
  std::vector<float> corners;
  std::vector<float> vertices;
  std::vector<int> faces;
  long next_vertex = 0;
  bool numbered_in_order = true;
};

bool keep_plane(void* context, const mt_mesh_plane& plane) {
  slab_record& s = *static_cast<slab_record*>(context);
  s.numbered_in_order = s.numbered_in_order && plane.first_vertex == s.next_vertex;
  s.next_vertex += plane.nvertices;
  s.corners.insert(s.corners.end(), plane.corners, plane.corners + 9 * plane.nfaces);
  s.vertices.insert(s.vertices.end(), plane.vertices, plane.vertices + 3 * plane.nvertices);
  s.faces.insert(s.faces.end(), plane.faces, plane.faces + 3 * plane.nfaces);
  return true;
}

TEST(MeshStream, SlabsOfPlanesHoldTheWholeGridsFacesInOrder) {
  RUVIDEZ_REQUIRE_DEVICE();
  const stream_case& c = stream_cases[1];
  mt_indexed_mesh mesh;
  ASSERT_EQ(mt_indexed_mesh_pass(c.pars, c.map, &mesh), ruvidez::kelcu_success);
  std::vector<float> want;
  for (long f = 0; f < mesh.nfaces; ++f) {
    for (int v = 0; v < 3; ++v) {
      const float* p = mesh.vertices + 3L * mesh.faces[3 * f + v];
      want.insert(want.end(), p, p + 3);
    }
  }
  // Slabs that start and end anywhere, an empty one among them.
  const long cuts[] = {0, 1, 9, 9, 22, c.pars.nz};
  std::vector<float> joined;
  for (size_t s = 0; s + 1 < sizeof cuts / sizeof cuts[0]; ++s) {
    slab_record slab;
    mt_mesh_plane_sink sink;
    sink.context = &slab;
    sink.take = keep_plane;
    sink.corners = true;
    char why[200];
    ASSERT_EQ(mt_indexed_mesh_planes(c.pars, c.map, cuts[s], cuts[s + 1], sink, why), ruvidez::kelcu_success) << why;
    EXPECT_TRUE(slab.numbered_in_order);
    if (s == 0) {
      // From plane 0 the numbers are the whole mesh's.
      ASSERT_LE(slab.faces.size(), 3u * static_cast<size_t>(mesh.nfaces));
      EXPECT_TRUE(slab.faces.empty() ||
                  std::memcmp(slab.faces.data(), mesh.faces, slab.faces.size() * sizeof(int)) == 0);
      EXPECT_TRUE(slab.vertices.empty() ||
                  std::memcmp(slab.vertices.data(), mesh.vertices, slab.vertices.size() * sizeof(float)) == 0);
    }
    joined.insert(joined.end(), slab.corners.begin(), slab.corners.end());
  }
  ASSERT_EQ(joined.size(), want.size());
  EXPECT_EQ(std::memcmp(joined.data(), want.data(), want.size() * sizeof(float)), 0);
}

bool refuse_plane(void*, const mt_mesh_plane& plane) { return plane.k < 3; }

TEST(MeshStream, RefusalsAndAStoppingSinkSayWhyOrNothing) {
  const marchingtet_pars pars = experiment_grid(12, 12, 12, 8);
  slab_record unused;
  mt_mesh_plane_sink sink;
  sink.context = &unused;
  sink.take = keep_plane;
  char why[200];
  EXPECT_EQ(mt_indexed_mesh_planes(pars, mt_power_map::standard, 5, 13, sink, why), ruvidez::kelcu_failure);
  EXPECT_NE(std::string(why).find("not planes of the grid"), std::string::npos) << why;
  EXPECT_EQ(mt_indexed_mesh_planes(grid({-1, -1, -1}, {1, 1, 1}, 4, 0, 4), mt_power_map::standard, 0, 0, sink, why),
            ruvidez::kelcu_failure);
  EXPECT_NE(std::string(why).find("at least 1"), std::string::npos) << why;
  // The rest runs the pass.
  RUVIDEZ_REQUIRE_DEVICE();
  // A sink that refuses a plane stops the pass, and the message stays empty: the sink knows why.
  sink.take = refuse_plane;
  EXPECT_EQ(mt_indexed_mesh_planes(pars, mt_power_map::standard, 0, 12, sink, why), ruvidez::kelcu_failure);
  EXPECT_STREQ(why, "");
  // A stream that cannot be written fails without a message: the caller knows its stream.
  mt_stream_request request;
  request.seekable = true;
  mt_stream_outcome outcome;
  ruvidez_test::scratch_dir dir;
  const std::string path = dir.file("read-only");
  std::fclose(std::fopen(path.c_str(), "wb"));
  FILE* read_only = std::fopen(path.c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(mt_stream_mesh(pars, mt_power_map::standard, request, read_only, &outcome), ruvidez::kelcu_failure);
  EXPECT_STREQ(outcome.message, "");
  std::fclose(read_only);
}

}  // namespace
