// Text from outside as one-line messages show it (see printable.hpp).
#include "util/printable.hpp"

#include <cstdio>
#include <cstring>

namespace ruvidez {
namespace util {

namespace {

// Hands the shown form of text[0 ... n) to put, a piece at a time: the one
// rule both forms below follow.
template <class Put>
void show(const char* text, size_t n, size_t max_bytes, Put put) {
  const size_t shown = n < max_bytes ? n : max_bytes;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      put(escaped);
    } else {
      const char plain[2] = {static_cast<char>(c), '\0'};
      put(plain);
    }
  }
  if (shown < n) put("...");
}

}  // namespace

std::string printable(const std::string& text, size_t max_bytes) {
  std::string shown;
  show(text.data(), text.size(), max_bytes, [&](const char* piece) { shown += piece; });
  return shown;
}

void printable_into(char* buffer, size_t size, const char* text, size_t max_bytes) {
  if (size == 0) return;
  size_t used = 0;
  buffer[0] = '\0';
  bool full = false;
  show(text, std::strlen(text), max_bytes, [&](const char* piece) {
    const size_t n = std::strlen(piece);
    if (full || used + n >= size) {
      full = true;
      return;
    }
    std::memcpy(buffer + used, piece, n + 1);
    used += n;
  });
}

}  // namespace util
}  // namespace ruvidez
