// Where the library's lines go: one sink for every message a pass, a check
// or a test routine prints (status lines, error lines, the Hausdorff table).
//
// By default the lines go to standard output, through the C stream stdout,
// exactly as printf would write them, so that the lines users compare
// against stay byte for byte. A program that must keep standard output for
// something else (a mesh written there, a Python session) sets a sink of
// its own and gets each message's text, newline included, instead. The
// library owns no file descriptor for this. A program sets the sink before
// it starts a pass (not while one runs); the messages come on the thread that
// prints them, and a sink must return quickly and throw nothing. Messages to
// standard error (the pool's warnings about its settings, a progress line)
// are not messages of a pass and do not come here.
#pragma once

#include <cstddef>

namespace ruvidez {
namespace util {

struct message_sink {
  // Takes `length` bytes of text (one message, usually one line with its newline).
  void (*write)(void* context, const char* text, size_t length) = nullptr;
  void* context = nullptr;
};

// Sets the sink of every later message and returns the previous one; a sink
// with a null write is the default, standard output.
message_sink set_message_sink(message_sink sink);

// Formats as printf does and hands the text to the sink.
void print_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Pushes what the default sink holds in stdout's buffer out (fflush); nothing for another sink.
void flush_messages();

}  // namespace util
}  // namespace ruvidez
