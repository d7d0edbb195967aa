// fwrite_ndarray: the bytes of each documented shape, read back by numpy,
// refused arrays, and the status of a full or missing file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "array/kelcuarray_dops.hpp"
#include "kelcuarray_dops_fixtures.hpp"
#include "support/test_support.hpp"

using ruvidez::cuarray;

namespace {

// Resizes the array to the list's length, so earlier contents are replaced, then converts each
// value with a cast. That lets a list of ints such as {1, 2, 3} fill a float array. V is deduced
// from the list, so its values must all have one type.
template <class T, class V>
void assign(cuarray<T>* a, std::initializer_list<V> values) {
  a->resize(static_cast<int>(values.size()));
  int i = 0;
  for (V v : values) a->data[i++] = static_cast<T>(v);
}

// Reinterprets the bytes as ints in the host's byte order. The integer division counts whole words
// only, so 9 bytes would give 2 words. Copying with memcpy avoids reading ints through a char
// pointer.
std::vector<int> words_of(const std::string& bytes) {
  std::vector<int> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

// One array per case, written alone into its own file.
TEST(FwriteNdarray, HeaderWordsAndElementsOfEachShape) {
  ruvidez_test::scratch_dir dir;
  struct shape_case {
    const char* what;
    std::vector<int> shape;
    int length;  // data length; -1 for a freshly constructed (bufferless) array
    std::vector<int> expected_words;
  };
  // Expected words are the rank, the dimensions as given, then the elements: 2 x 3 gives 2, 2, 3
  // and 0 to 5. The -1 dimension stays -1 in the header although it counts as zero elements. With
  // no dimensions the single element is left out, so a second word would fail the case.
  const shape_case cases[] = {
      {"2 x 3", {2, 3}, 6, {2, 2, 3, 0, 1, 2, 3, 4, 5}},
      {"a zero dimension, empty data", {3, 0}, -1, {2, 3, 0}},
      {"a negative dimension counts as zero", {3, -1}, 0, {2, 3, -1}},
      {"no dimensions, one element: only the rank", {}, 1, {0}},
      {"rank 1", {4}, 4, {1, 4, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cuarray<int> shape;
    shape.resize(static_cast<int>(c.shape.size()));
    for (size_t i = 0; i < c.shape.size(); ++i) shape.data[i] = c.shape[i];
    cuarray<int> data;
    // A length of -1 skips the resize, and the fill loop below then does not run either.
    if (c.length >= 0) data.resize(c.length);
    for (int i = 0; i < c.length; ++i) data.data[i] = i;
    const std::string path = dir.file("case.bin");
    // Opening with "w+b" truncates, so each case starts from an empty file although they all share
    // one name.
    FILE* fp = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ruvidez::fwrite_ndarray(fp, &shape, &data), ruvidez::kelcu_success);
    std::fclose(fp);
    EXPECT_EQ(words_of(ruvidez_test::read_file(path)), c.expected_words);
  }
}

TEST(FwriteNdarray, ArraysBackToBackReadByNumpy) {
  ruvidez_test::scratch_dir dir;
  const std::string path = dir.file("several.bin");
  FILE* fp = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(fp, nullptr);
  cuarray<int> shape;
  cuarray<float> floats;
  assign(&shape, {2, 3});
  assign(&floats, {0.5f, -1.5f, 2.0f, 0.0f, 1e-3f, 7.25f});
  EXPECT_EQ(ruvidez::fwrite_ndarray(fp, &shape, &floats), 1);
  // Never resized, so it has no elements, which matches the product 3 * 0 of the next shape.
  cuarray<float> none;
  assign(&shape, {3, 0});
  EXPECT_EQ(ruvidez::fwrite_ndarray(fp, &shape, &none), 1);
  assign(&shape, {2, 2, 2});
  assign(&floats, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(ruvidez::fwrite_ndarray(fp, &shape, &floats), 1);
  std::fclose(fp);

  const auto arrays = dops_test::read_with_numpy(path, "float32");
  // Three arrays plus the closing entry for trailing bytes. The assertion stops the test before
  // the indexing below could run past the end.
  ASSERT_EQ(arrays.size(), 4u);
  EXPECT_EQ(arrays[0].header, "rank=2 dims=2,3 count=6");
  // The extremes -1.5 and 7.25 are exact in float, so they can be compared for equality after the
  // trip through numpy.
  EXPECT_EQ(arrays[0].min, -1.5);
  EXPECT_EQ(arrays[0].max, 7.25);
  EXPECT_EQ(arrays[1].header, "rank=2 dims=3,0 count=0");
  EXPECT_EQ(arrays[2].header, "rank=3 dims=2,2,2 count=8");
  // The values 1 to 8 sum to 36, and 36 / 8 is 4.5.
  EXPECT_EQ(arrays[2].mean, 4.5);
  EXPECT_EQ(arrays[3].header, "trailing");
  // Here min holds a byte count: zero means the reader consumed the whole file.
  EXPECT_EQ(arrays[3].min, 0.0);
}

TEST(FwriteNdarray, MismatchedLengthIsRefusedWithoutWriting) {
  ruvidez_test::scratch_dir dir;
  const std::string path = dir.file("refused.bin");
  FILE* fp = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(fp, nullptr);
  // Puts the stream at a nonzero position with known content, so a refused call that wrote or
  // moved anything shows up in the position check or in the final read.
  std::fputs("keep", fp);
  // The accepted length is the product of the dimensions: 500 * 500 is one more than 249999, and
  // an empty shape has product 1, so even an empty buffer is refused.
  const struct {
    std::vector<int> shape;
    int length;
    const char* message;
  } cases[] = {
      {{500, 500}, 249999, "fwrite_ndarray: buffer is size 249999, while shape is size 250000\n"},
      {{}, 0, "fwrite_ndarray: buffer is size 0, while shape is size 1\n"},
      {{3, 0}, 2, "fwrite_ndarray: buffer is size 2, while shape is size 0\n"},
      // 2^31 - 1 cubed overflows 64 bits; the product saturates and cannot match.
      {{2147483647, 2147483647, 2147483647},
       3,
       "fwrite_ndarray: buffer is size 3, while shape is size 9223372036854775807\n"},
  };
  for (const auto& c : cases) {
    cuarray<int> shape;
    shape.resize(static_cast<int>(c.shape.size()));
    for (size_t i = 0; i < c.shape.size(); ++i) shape.data[i] = c.shape[i];
    cuarray<float> data;
    data.resize(c.length);
    const long before = std::ftell(fp);
    int status = 0;
    const std::string out = ruvidez_test::capture_stdout([&] { status = ruvidez::fwrite_ndarray(fp, &shape, &data); });
    EXPECT_EQ(status, ruvidez::kelcu_failure);
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(std::ftell(fp), before);
  }
  std::fclose(fp);
  EXPECT_EQ(ruvidez_test::read_file(path), "keep");
}

TEST(FwriteNdarray, NullFileOrArraysWriteNothing) {
  cuarray<int> shape;
  assign(&shape, {1});
  cuarray<int> data;
  assign(&data, {5});
  int status = 0;
  std::string out = ruvidez_test::capture_stdout([&] { status = ruvidez::fwrite_ndarray(nullptr, &shape, &data); });
  EXPECT_EQ(status, ruvidez::kelcu_failure);
  EXPECT_EQ(out, "fwrite_ndarray: fp=NULL\n");

  ruvidez_test::scratch_dir dir;
  const std::string path = dir.file("null.bin");
  FILE* fp = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(fp, nullptr);
  out = ruvidez_test::capture_stdout([&] {
    EXPECT_EQ(ruvidez::fwrite_ndarray<int>(fp, nullptr, &data), ruvidez::kelcu_failure);
    // A null data pointer gives nothing to deduce the element type from, so it is spelled out.
    EXPECT_EQ(ruvidez::fwrite_ndarray<int>(fp, &shape, nullptr), ruvidez::kelcu_failure);
  });
  std::fclose(fp);
  EXPECT_EQ(ruvidez_test::read_file(path), "");
}

// A full disk: the writes land in the stream's buffer, so only the flush can
// tell; small and large arrays must both come back as failures.
TEST(FwriteNdarray, FullDeviceIsAFailedWrite) {
  // Through a link of a scratch folder, never the machine's /dev path itself.
  ruvidez_test::scratch_dir dir;
  // A link can be created without its target existing, so a missing device can only show at the
  // fopen below.
  std::filesystem::create_symlink("/dev/full", dir.file("full"));
  FILE* fp = std::fopen(dir.file("full").c_str(), "w+b");
  if (fp == nullptr) GTEST_SKIP() << "no /dev/full on this system";
  cuarray<int> shape;
  assign(&shape, {3});
  cuarray<float> small;
  assign(&small, {1, 2, 3});
  EXPECT_EQ(ruvidez::fwrite_ndarray(fp, &shape, &small), ruvidez::kelcu_failure);
  // The stream's error flag stays set after a failed write. Clearing it makes the second failure
  // come from the large array's own write.
  std::clearerr(fp);
  assign(&shape, {1 << 16});
  cuarray<float> large;
  // 65536 floats take 262144 bytes, far more than the three-element array. Their values do not
  // matter, so they stay as resize left them.
  large.resize(1 << 16);
  EXPECT_EQ(ruvidez::fwrite_ndarray(fp, &shape, &large), ruvidez::kelcu_failure);
  std::fclose(fp);
}

}  // namespace
