// Where the lines of ruvidez_mesh go.
//
// The library's passes print their own lines ("debug: launching ...",
// "marchingtets_gpu: triangle count = N", and their error messages) through
// its message sink (util/messages.hpp), and the tool prints its own result
// lines ("triangles N", "area A") there too. The tool sets the sink; no
// file descriptor moves:
//   - capture_messages keeps a pass's lines in memory while it runs;
//     release_messages puts the sink back and hands what was caught on,
//     either to where the lines go (the pass worked) or to standard error
//     (it failed, so the reason stands beside the tool's summary);
//   - send_messages_to_stderr, for a mesh written to standard output, sends
//     every later line to standard error, so that what is piped is exactly
//     the mesh.
#pragma once

#include <string>

#include "util/messages.hpp"

namespace mesh_tool {

struct message_capture {
  std::string text;                      // the lines caught so far
  ruvidez::util::message_sink previous;  // the sink before the capture
  bool active = false;
};

// Starts catching the library's lines.
void capture_messages(message_capture* c);

// Puts the previous sink back and passes the caught lines on: to standard
// error when to_stderr, otherwise to where the lines go.
void release_messages(message_capture* c, bool to_stderr);

// Every later line to standard error. The caller has kept its own descriptor
// of standard output for the mesh. Cannot fail.
bool send_messages_to_stderr();

}  // namespace mesh_tool
