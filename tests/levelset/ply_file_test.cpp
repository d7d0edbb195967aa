// The binary PLY writer read back byte by byte, without any PLY library: the
// header's lines and counts, 12 bytes a vertex holding the mesh's floats,
// 13 bytes a face (the count 3, then three little-endian int32 vertex
// numbers) and nothing after the last face. Python's readers (meshio, VTK)
// check the same files where they are installed; this holds every build to
// the format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "levelset/indexed_mesh.hpp"
#include "levelset/ply_file.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

namespace {

using namespace ruvidez::fractallevelset;

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string header_for(long vertices, long faces) {
  return "ply\nformat binary_little_endian 1.0\ncomment ruvidez level set mesh\nelement vertex " +
         std::to_string(vertices) + "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
         std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

// Checks the file at path against the mesh it was written from.
void expect_file_holds(const std::string& path, const mt_indexed_mesh& mesh, const char* what) {
  SCOPED_TRACE(what);
  const std::vector<unsigned char> bytes = file_bytes(path);
  const std::string header = header_for(mesh.nvertices, mesh.nfaces);
  ASSERT_GE(bytes.size(), header.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
  ASSERT_EQ(bytes.size(),
            header.size() + 12 * static_cast<size_t>(mesh.nvertices) + 13 * static_cast<size_t>(mesh.nfaces))
      << "header, 12 bytes a vertex, 13 a face, nothing more";
  const unsigned char* v = bytes.data() + header.size();
  for (long q = 0; q < 3 * mesh.nvertices; ++q) {
    std::uint32_t want;
    std::memcpy(&want, mesh.vertices + q, 4);
    ASSERT_EQ(le32(v + 4 * q), want) << "vertex coordinate " << q;
  }
  const unsigned char* f = v + 12 * mesh.nvertices;
  for (long q = 0; q < mesh.nfaces; ++q, f += 13) {
    ASSERT_EQ(f[0], 3) << "face " << q << " does not start with its count";
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(le32(f + 1 + 4 * k), static_cast<std::uint32_t>(mesh.faces[3 * q + k])) << "face " << q;
    }
  }
}

TEST(PlyFile, ReadsBackAsHeaderCountsTwelveBytesAVertexAndThirteenAFace) {
  ruvidez_test::scratch_dir dir;
  // A mesh by hand: vertex numbers of one, two and three bytes (0x010203),
  // and coordinates whose bits show any reordering (-0, a subnormal).
  mt_indexed_mesh hand;
  hand.nvertices = 0x010204;
  hand.nfaces = 2;
  hand.vertices = static_cast<float*>(std::calloc(3 * static_cast<size_t>(hand.nvertices), sizeof(float)));
  hand.faces = static_cast<int*>(std::malloc(6 * sizeof(int)));
  ASSERT_NE(hand.vertices, nullptr);
  ASSERT_NE(hand.faces, nullptr);
  const float coords[12] = {0.0f, -0.0f, 1.5f, 0x1p-140f, 2.0f, -3.25f, 1e30f, 0.1f, 7.0f, -1.0f, 0.5f, 4.0f};
  const int faces[6] = {0, 1, 0x010203, 0x010203, 0x0102, 2};
  std::memcpy(hand.vertices, coords, sizeof coords);
  std::memcpy(hand.vertices + 3 * 0x010203, coords, 3 * sizeof(float));
  std::memcpy(hand.faces, faces, sizeof faces);
  ASSERT_EQ(save_ply(hand, dir.file("hand.ply").c_str()), ruvidez::kelcu_success);
  expect_file_holds(dir.file("hand.ply"), hand, "by hand");

  // No faces at all: the header alone.
  mt_indexed_mesh empty;
  ASSERT_EQ(save_ply(empty, dir.file("empty.ply").c_str()), ruvidez::kelcu_success);
  expect_file_holds(dir.file("empty.ply"), empty, "empty");
}

TEST(PlyFile, TheMeshersOwnMeshReadsBackTheSame) {
  RUVIDEZ_REQUIRE_DEVICE();
  ruvidez_test::scratch_dir dir;
  // The mesher's own mesh, with more faces than the writer packs at once.
  mt_indexed_mesh real;
  const marchingtet_pars grid = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 24, 24, 24, 8);
  ASSERT_EQ(mt_indexed_mesh_pass(grid, mt_power_map::standard, &real), ruvidez::kelcu_success) << real.message;
  ASSERT_GT(real.nfaces, 3 * 4096);
  ASSERT_EQ(save_ply(real, dir.file("real.ply").c_str()), ruvidez::kelcu_success);
  expect_file_holds(dir.file("real.ply"), real, "a 24^3 grid");
}

}  // namespace
