// The indexed mesh's binary STL, OBJ and glTF writers on a hand-made
// tetrahedron (byte layout, counts, normals), and binary STL's refusal of
// more facets than its uint32 count holds, before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "levelset/mesh_files.hpp"
#include "util/defs.hpp"

namespace {

using namespace ruvidez::fractallevelset;

// The unit corner tetrahedron, faces outward.
void fill_tetrahedron(mt_indexed_mesh* m) {
  static const float v[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Each face is wound counterclockwise seen from outside: face 0, 2, 1 has edges (0,1,0) and
  // (1,0,0), whose cross product (0,0,-1) points down, away from the solid.
  static const int f[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  m->vertices = static_cast<float*>(std::malloc(sizeof v));
  m->faces = static_cast<int*>(std::malloc(sizeof f));
  std::memcpy(m->vertices, v, sizeof v);
  std::memcpy(m->faces, f, sizeof f);
  m->nvertices = m->vertex_capacity = 4;
  m->nfaces = m->face_capacity = 4;
}

// Runs one writer on a temporary file and returns the bytes it wrote. The size is the stream
// position the writer leaves, so it must be read before the rewind.
std::string written(int (*write)(const mt_indexed_mesh&, const float*, FILE*), const mt_indexed_mesh& m,
                    const float* normals) {
  FILE* fp = std::tmpfile();
  EXPECT_EQ(write(m, normals, fp), ruvidez::kelcu_success);
  std::string bytes(static_cast<size_t>(std::ftell(fp)), '\0');
  std::rewind(fp);
  EXPECT_EQ(std::fread(&bytes[0], 1, bytes.size(), fp), bytes.size());
  std::fclose(fp);
  return bytes;
}

// Builds the value from the highest byte down, so bytes 2, 0, 0, 0 give 2. The cast keeps bytes of
// 0x80 and above from being sign-extended into the upper bits.
std::uint32_t le32(const std::string& b, size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

TEST(MeshFiles, NormalsAreUnitAndPointAwayFromTheSolid) {
  mt_indexed_mesh m;
  fill_tetrahedron(&m);
  float* n = mt_vertex_normals(m);
  ASSERT_NE(n, nullptr);
  const float centre[3] = {0.25f, 0.25f, 0.25f};
  for (int v = 0; v < 4; ++v) {
    const float* q = n + 3 * v;
    EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1.0, 1e-6);
    // Dot product of the normal with the direction from the centroid to the vertex; a positive
    // value means the normal points outward.
    double out = 0.0;
    for (int a = 0; a < 3; ++a) out += q[a] * (m.vertices[3 * v + a] - centre[a]);
    EXPECT_GT(out, 0.0) << "vertex " << v;
  }
  // The origin's three faces have equal areas: the normal is the diagonal's.
  EXPECT_NEAR(n[0], -1.0 / std::sqrt(3.0), 1e-6);
  std::free(n);
}

TEST(MeshFiles, GlbAndObjHoldTheVerticesAndFacesAsTheFormatsLayThemOut) {
  mt_indexed_mesh m;
  fill_tetrahedron(&m);
  float* normals = mt_vertex_normals(m);
  for (const bool with_normals : {false, true}) {
    const float* n = with_normals ? normals : nullptr;
    const std::string glb = written(save_glb_stream, m, n);
    // The 12-byte file header and two 8-byte chunk headers make 28 bytes, so the fixed offsets
    // read below exist.
    ASSERT_GE(glb.size(), 28u);
    EXPECT_EQ(glb.substr(0, 4), "glTF");
    EXPECT_EQ(le32(glb, 4), 2u);
    EXPECT_EQ(le32(glb, 8), glb.size());
    EXPECT_EQ(glb.size(), mt_glb_bytes(m, with_normals));
    const std::uint32_t json = le32(glb, 12);
    EXPECT_EQ(json % 4, 0u);
    EXPECT_EQ(glb.substr(16, 4), "JSON");
    const size_t bin = 20 + json;
    // Four vertices of three floats take 48 bytes, as do four faces of three ints and the optional
    // normals: 96 bytes without normals, 144 with them.
    EXPECT_EQ(le32(glb, bin), (with_normals ? 2 * 48u : 48u) + 48u);
    // The explicit length keeps the trailing zero byte, which a plain literal would drop.
    EXPECT_EQ(glb.substr(bin + 4, 4), std::string("BIN\0", 4));
    EXPECT_EQ(std::memcmp(glb.data() + bin + 8, m.vertices, 48), 0);
    // The indices directly follow the positions in both cases, so normals can only come after
    // them.
    EXPECT_EQ(std::memcmp(glb.data() + bin + 8 + 48, m.faces, 48), 0);
    EXPECT_EQ(glb.size(), bin + 8 + le32(glb, bin));

    const std::string obj = written(save_obj_stream, m, n);
    EXPECT_NE(obj.find("\nv 1 0 0\n"), std::string::npos) << obj;
    // OBJ counts from 1, so face 0, 2, 1 is written as 1 3 2, each corner reusing its vertex
    // number for its normal.
    EXPECT_NE(obj.find(with_normals ? "\nf 1//1 3//3 2//2\n" : "\nf 1 3 2\n"), std::string::npos) << obj;
  }
  std::free(normals);
}

TEST(MeshFiles, BinaryStlRefusesMoreFacetsThanItsCountHoldsAndWritesNothing) {
  mt_indexed_mesh m;
  m.nfaces = mt_stl_binary_max_facets + 1;  // no buffers: the writer must refuse before reading any
  FILE* fp = std::tmpfile();
  EXPECT_EQ(save_stl_binary_stream(m, fp), ruvidez::kelcu_failure);
  EXPECT_EQ(std::ftell(fp), 0L);
  std::fclose(fp);
  m.nfaces = 0;

  fill_tetrahedron(&m);
  fp = std::tmpfile();
  EXPECT_EQ(save_stl_binary_stream(m, fp), ruvidez::kelcu_success);
  // An 80-byte header, a 4-byte count and 50 bytes per facet: 284 bytes for four facets.
  EXPECT_EQ(std::ftell(fp), 84L + 4 * 50);
  std::fclose(fp);
}

}  // namespace
