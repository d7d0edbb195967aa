// The triangle bag's STL writers: the exact ASCII text, the binary layout
// byte by byte, and failures (unopenable path, full disk) reported as such.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "support/test_support.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez_test::read_file;
using ruvidez_test::scratch_dir;

// Sizes the buffer in floats, not triangles, so a case can leave an unfinished triangle at the
// end. The resize comes first because the loop writes by index.
void fill(bagoftriangles* bag, const std::vector<float>& floats) {
  bag->trianglebuffer.resize(static_cast<int>(floats.size()));
  for (size_t i = 0; i < floats.size(); ++i) bag->trianglebuffer.data[i] = floats[i];
}

// The numbers come in as text, so the expected digits are spelled out by hand in each case and
// never pass through a formatter that could share a mistake with the writer.
std::string facet(const char* normal, const char* v0, const char* v1, const char* v2) {
  return std::string("facet normal ") + normal + "\n\touter loop\n\t\tvertex " + v0 + "\n\t\tvertex " + v1 +
         "\n\t\tvertex " + v2 + "\n\tendloop\nendfacet\n";
}

const std::string head = "solid levelset\n";
const std::string tail = "endsolid levelset\n";

TEST(SaveStl, WritesTheExactText) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct text_case {
    const char* what;
    std::vector<float> floats;
    std::string body;
  };
  // Nine floats make a triangle: 17 floats give 17 / 9 = 1 facet and leave 8 over. In the
  // right-hand rule case the first facet has edges (0,1,0) and (1,0,0), whose cross product is
  // (0,0,-1).
  const text_case cases[] = {
      {"empty bag", {}, ""},
      {"eight floats are no triangle", {1, 2, 3, 4, 5, 6, 7, 8}, ""},
      {"17 floats: one facet, the last 8 ignored",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 9, 9, 9, 9, 9, 9, 9, 9},
       facet("0 0 1", "0 0 0", "1 0 0", "0 1 0")},
      {"facets in buffer order, normal by the right-hand rule",
       {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0},
       facet("0 0 -1", "0 0 0", "0 1 0", "1 0 0") + facet("-1 0 0", "0 0 0", "0 0 1", "0 2 0")},
      {"coincident vertices give a zero normal",
       {1, 2, 3, 1, 2, 3, 1, 2, 3},
       facet("0 0 0", "1 2 3", "1 2 3", "1 2 3")},
      {"six significant digits, exponent form for tiny values",
       {0.075f, 0, 1e-07f, 1.075f, 0, 1e-07f, 0.075f, 1, 1e-07f},
       facet("0 0 1", "0.075 0 1e-07", "1.075 0 1e-07", "0.075 1 1e-07")},
      {"NaN printed as stdio prints it, with a zero normal",
       {nan, 0, 0, 1, 0, 0, 0, 1, 0},
       facet("0 0 0", "nan 0 0", "1 0 0", "0 1 0")},
      {"long coordinates rounded",
       {1.23456789f, -0.000123456789f, 1234567.0f, 0, 0, 0, 0, 0, 0},
       facet("0 0 0", "1.23457 -0.000123457 1.23457e+06", "0 0 0", "0 0 0")},
  };
  // All cases save to the same name in this folder, so each save must also replace the longer or
  // shorter text of the case before.
  scratch_dir dir;
  for (const text_case& c : cases) {
    bagoftriangles bag;
    fill(&bag, c.floats);
    const std::string path = dir.file("bag.stl");
    ASSERT_EQ(bag.save_stl(path.c_str()), ruvidez::kelcu_success) << c.what;
    EXPECT_EQ(read_file(path), head + c.body + tail) << c.what;
    // Must stop the test on a mismatch, since the loop below indexes the buffer by the case's own
    // length.
    ASSERT_EQ(bag.trianglebuffer.length, static_cast<int>(c.floats.size())) << c.what << ": the bag changed";
    for (size_t i = 0; i < c.floats.size(); ++i) {
      const float f = bag.trianglebuffer.data[i];
      // NaN is unequal even to itself, so the NaN case needs the second test.
      EXPECT_TRUE(f == c.floats[i] || (std::isnan(f) && std::isnan(c.floats[i]))) << c.what << ": float " << i;
    }
  }
}

TEST(SaveStl, TruncatesAnExistingFile) {
  scratch_dir dir;
  const std::string path = dir.file("old.stl");
  {
    // 5000 bytes against the 33 of an empty mesh: anything left of the old content would show
    // after the tail line. The file is closed, and so flushed, before the save.
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(std::string(5000, 'x').c_str(), f);
    std::fclose(f);
  }
  bagoftriangles bag;
  ASSERT_EQ(bag.save_stl(path.c_str()), ruvidez::kelcu_success);
  EXPECT_EQ(read_file(path), head + tail);
}

// Builds the value from the highest byte down, so the result doesn't depend on the machine's byte
// order: 02 00 00 00 gives 2. The cast keeps bytes from 0x80 up from being sign-extended into the
// upper bits. The caller ensures that four bytes exist at the offset.
std::uint32_t le32(const std::string& bytes, size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

float lefloat(const std::string& bytes, size_t at) {
  const std::uint32_t bits = le32(bytes, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(SaveStlBinary, HeaderCountAndFiftyByteFacets) {
  struct binary_case {
    const char* what;
    std::vector<float> floats;
    std::vector<std::vector<float>> facets;  // normal, then the three vertices
  };
  // 22 floats give two facets and leave 4; the second has three equal vertices, hence its zero
  // normal. In the last case the edges are about (1,0,0) and (0,0,2), their cross product
  // (0,-2,0), and the unit normal (0,-1,0).
  const binary_case cases[] = {
      {"empty bag", {}, {}},
      {"eight floats are no triangle", {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"two facets and four loose floats",
       {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, 0.25f, -3, 0.5f, 0.25f, -3, 0.5f, 0.25f, -3, 7, 7, 7, 7},
       {{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0.5f, 0.25f, -3, 0.5f, 0.25f, -3, 0.5f, 0.25f, -3}}},
      {"right-hand normal of an arbitrary facet",
       {0.1f, 0.2f, 0.3f, 1.1f, 0.2f, 0.3f, 0.1f, 0.2f, 2.3f},
       {{0, -1, 0, 0.1f, 0.2f, 0.3f, 1.1f, 0.2f, 0.3f, 0.1f, 0.2f, 2.3f}}},
  };
  scratch_dir dir;
  for (const binary_case& c : cases) {
    bagoftriangles bag;
    fill(&bag, c.floats);
    const std::string path = dir.file("bag.stlb");
    ASSERT_EQ(save_stl_binary(bag, path.c_str()), ruvidez::kelcu_success) << c.what;
    const std::string bytes = read_file(path);
    // 80 header bytes and a 4-byte count, then 50 a facet: 12 floats of 4 bytes and 2 more. Two
    // facets make 184. A wrong size ends the test here, before the reads below could run past the
    // end.
    ASSERT_EQ(bytes.size(), 84 + 50 * c.facets.size()) << c.what;
    EXPECT_NE(bytes.compare(0, 5, "solid"), 0) << c.what << ": readers would take the file for ASCII";
    EXPECT_EQ(le32(bytes, 80), c.facets.size()) << c.what;
    for (size_t f = 0; f < c.facets.size(); ++f) {
      // Facet 1 starts at 134: its floats fill 134 to 181, its two zero bytes are 182 and 183.
      const size_t at = 84 + 50 * f;
      for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(lefloat(bytes, at + 4 * k), c.facets[f][k]) << c.what << ": facet " << f << " float " << k;
      }
      EXPECT_EQ(bytes[at + 48], '\0') << c.what;
      EXPECT_EQ(bytes[at + 49], '\0') << c.what;
    }
  }
}

TEST(StlWriters, FailuresAreReportedAndAnUnopenablePathLeavesNoFile) {
  bagoftriangles bag;
  std::vector<float> floats;
  // 5000 triangles, 250084 bytes in binary, so a full disk can show while facets are still being
  // written, unlike with the empty bag. Float 10 is 1 * 0.25 + 1 = 1.25.
  for (int i = 0; i < 9 * 5000; ++i) floats.push_back(static_cast<float>(i % 9) * 0.25f + static_cast<float>(i / 9));
  fill(&bag, floats);
  bagoftriangles empty;
  scratch_dir dir;
  const std::string missing = dir.file("no/such/dir/out.stl");
  // The full disk through a link of the scratch folder, never the machine's /dev path itself.
  const std::string full = dir.file("full");
  // On Linux this device opens normally and refuses writes for lack of space, so these cases get
  // past the open that the missing directory fails at.
  std::filesystem::create_symlink("/dev/full", full);
  struct failure_case {
    const char* what;
    const bagoftriangles* bag;
    std::string path;
    bool binary;
  };
  const failure_case cases[] = {
      {"ascii, missing directory", &bag, missing, false},
      {"binary, missing directory", &bag, missing, true},
      {"ascii, full disk", &bag, full, false},
      {"binary, full disk", &bag, full, true},
      // Even the two lines of an empty mesh are lost on a full disk; the close reports it.
      {"ascii, full disk, empty bag", &empty, full, false},
      {"binary, full disk, empty bag", &empty, full, true},
  };
  for (const failure_case& c : cases) {
    const int status = c.binary ? save_stl_binary(*c.bag, c.path.c_str()) : c.bag->save_stl(c.path.c_str());
    EXPECT_EQ(status, ruvidez::kelcu_failure) << c.what;
  }
  // Checks the topmost missing folder: had a writer created any part of the path, this one would
  // exist.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no"))) << "nothing created on the way to a missing directory";
}

}  // namespace
