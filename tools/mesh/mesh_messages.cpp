// Moving the library's lines between standard output and standard error (see mesh_messages.hpp).
#include "tools/mesh/mesh_messages.hpp"

#include <cstdio>

namespace mesh_tool {

namespace {

// Redirects the library's output by swapping its message sink, either into a message_capture
// buffer until release or to standard error from then on. The capture record is the sink's
// context, so it must outlive the capture.
void to_stderr(void*, const char* text, size_t length) { std::fwrite(text, 1, length, stderr); }

void keep(void* self, const char* text, size_t length) {
  static_cast<message_capture*>(self)->text.append(text, length);
}

}  // namespace

void capture_messages(message_capture* c) {
  c->text.clear();
  ruvidez::util::message_sink mine;
  mine.write = keep;
  mine.context = c;
  c->previous = ruvidez::util::set_message_sink(mine);
  c->active = true;
}

void release_messages(message_capture* c, bool error) {
  if (!c->active) return;
  // The old sink goes back before the text is printed, otherwise print_message would feed it into
  // the buffer being read.
  ruvidez::util::set_message_sink(c->previous);
  c->active = false;
  if (error) {
    std::fflush(stdout);
    to_stderr(nullptr, c->text.data(), c->text.size());
  } else {
    ruvidez::util::print_message("%s", c->text.c_str());
  }
  c->text.clear();
}

bool send_messages_to_stderr() {
  ruvidez::util::message_sink sink;
  sink.write = to_stderr;
  ruvidez::util::set_message_sink(sink);
  return true;
}

}  // namespace mesh_tool
