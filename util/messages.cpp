// The library's message sink (messages.hpp). Formatting allocates nothing
// for a message of up to 511 bytes, so that a pass short of memory can still
// say so.
#include "util/messages.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ruvidez {
namespace util {

namespace {

message_sink& current() {
  static message_sink sink;
  return sink;
}

}  // namespace

message_sink set_message_sink(message_sink sink) {
  const message_sink previous = current();
  current() = sink;
  return previous;
}

void print_message(const char* format, ...) {
  const message_sink sink = current();
  va_list args;
  va_start(args, format);
  if (sink.write == nullptr) {
    std::vfprintf(stdout, format, args);
    va_end(args);
    return;
  }
  char small[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    sink.write(sink.context, small, static_cast<size_t>(n));
    return;
  }
  // A long message: malloc, which throws nothing; without memory the message is cut.
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (text == nullptr) {
    va_end(again);
    sink.write(sink.context, small, sizeof small - 1);
    return;
  }
  std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  sink.write(sink.context, text, static_cast<size_t>(n));
  std::free(text);
}

void flush_messages() {
  if (current().write == nullptr) std::fflush(stdout);
}

}  // namespace util
}  // namespace ruvidez
