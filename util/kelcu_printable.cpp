// Text from outside as one-line messages show it (see kelcu_printable.hpp).
#include "util/kelcu_printable.hpp"

#include <cstdio>

namespace ruvidez {
namespace util {

std::string printable(const std::string& text, size_t max_bytes) {
  std::string shown;
  const size_t n = text.size() < max_bytes ? text.size() : max_bytes;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (n < text.size()) shown += "...";
  return shown;
}

}  // namespace util
}  // namespace ruvidez
