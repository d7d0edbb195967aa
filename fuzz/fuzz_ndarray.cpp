// libFuzzer harness of fwrite_ndarray: random shapes (any rank up to 6,
// zero and negative dimensions), float or int elements, data lengths that
// match the shape or miss it by one. Each case is written twice into one
// memory stream and read back: rank, dimensions and elements exactly as
// given, twice; or, for a length that misses the shape, nothing written, the
// status -1 and the one message line with both sizes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "array/kelcuarray_dops.hpp"
#include "fuzz/fuzz_support.hpp"
#include "util/defs.hpp"
#include "util/messages.hpp"

namespace {

using fuzz_support::fail;

// The writer's messages are taken through the library's message sink into
// a string, read and emptied after each call.
std::string caught;

std::string take_messages() {
  std::string text;
  text.swap(caught);
  return text;
}

struct input {
  const std::uint8_t* data;
  size_t size;
  size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

template <class T>
void check(input& in) {
  // Rank 0..6; dimensions -2..7, so a product stays small.
  const int rank = in.byte() % 7;
  ruvidez::cuarray<int> shape;
  if (shape.resize(rank) != ruvidez::kelcu_success) return;
  long product = 1;
  for (int i = 0; i < rank; ++i) {
    shape.data[i] = static_cast<int>(in.byte() % 10) - 2;
    product = shape.data[i] <= 0 ? 0 : product * shape.data[i];
  }
  const int miss = static_cast<int>(in.byte() % 3) - 1;  // -1, 0 or +1
  const long length = product + miss < 0 ? 0 : product + miss;
  ruvidez::cuarray<T> values;
  if (values.resize(static_cast<int>(length)) != ruvidez::kelcu_success) return;
  for (long i = 0; i < length; ++i) {
    std::uint8_t bytes[sizeof(T)];
    for (auto& b : bytes) b = in.byte();
    std::memcpy(&values.data[i], bytes, sizeof(T));
  }

  const auto write_twice = [&](const ruvidez::cuarray<T>& d, FILE* fp) {
    const int first = ruvidez::fwrite_ndarray(fp, &shape, &d);
    const int second = ruvidez::fwrite_ndarray(fp, &shape, &d);
    return first == second ? first : 0;
  };
  char* buffer = nullptr;
  size_t bytes = 0;
  FILE* fp = open_memstream(&buffer, &bytes);
  if (fp == nullptr) fail("open_memstream failed");
  const int status = write_twice(values, fp);
  std::fclose(fp);
  const std::string file(buffer, bytes);
  std::free(buffer);
  const std::string messages = take_messages();

  if (length != product) {
    if (status != ruvidez::kelcu_failure) fail("a length of %ld for a shape of %ld was accepted", length, product);
    if (!file.empty()) fail("a refused array wrote %zu bytes", file.size());
    char line[120];
    std::snprintf(line, sizeof line, "fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", length, product);
    if (messages != std::string(line) + line) fail("unexpected message: %s", messages.c_str());
    return;
  }
  if (status != ruvidez::kelcu_success) fail("a matching array was refused");
  if (!messages.empty()) fail("a written array printed: %s", messages.c_str());
  std::string one(reinterpret_cast<const char*>(&rank), sizeof rank);
  if (rank > 0) {
    one.append(reinterpret_cast<const char*>(shape.data), sizeof(int) * static_cast<size_t>(rank));
    if (product != 0) one.append(reinterpret_cast<const char*>(values.data), sizeof(T) * static_cast<size_t>(length));
  }
  if (file != one + one) fail("rank %d, %ld elements: the file does not hold the two arrays", rank, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ruvidez::util::message_sink sink;
  sink.write = [](void*, const char* text, size_t length) { caught.append(text, length); };
  ruvidez::util::set_message_sink(sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  input in{data, size};
  if (in.byte() % 2 == 0) {
    check<float>(in);
  } else {
    check<int>(in);
  }
  return 0;
}
