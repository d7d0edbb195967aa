// Text from outside (an option's value, an environment setting, a name given
// on the command line) as a one-line message shows it.
//
// Control characters, which would break the line or drive the terminal
// (a newline, a carriage return, an escape), appear as \xNN; other bytes,
// UTF-8 included, appear as they are. A long text is cut to max_bytes and
// "..." follows, so that a message stays one readable line.
#pragma once

#include <cstddef>
#include <string>

namespace ruvidez {
namespace util {

std::string printable(const std::string& text, size_t max_bytes = 60);

// The same into buffer (size bytes, always terminated; a shown form that does
// not fit stops at its last whole piece), for messages written where memory
// may have run out. A buffer of 4 * max_bytes + 4 bytes always holds it.
void printable_into(char* buffer, size_t size, const char* text, size_t max_bytes = 60);

}  // namespace util
}  // namespace ruvidez
