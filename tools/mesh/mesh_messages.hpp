// Where the lines of ruvidez_mesh go.
//
// The library's passes print their own lines ("debug: launching ...",
// "marchingtets_gpu: triangle count = N", and their error messages) with
// printf on standard output. The tool leaves those messages as they are and
// moves the file descriptors instead:
//   - capture_messages sends standard output into a memory file while a pass
//     runs; release_messages puts standard output back and copies what was
//     caught either to standard output (the pass worked) or to standard
//     error (it failed, so the reason stands beside the tool's summary);
//   - send_messages_to_stderr, for a mesh written to standard output, makes
//     fd 1 a copy of standard error, so that every later message goes there
//     and what is piped is exactly the mesh.
#pragma once

namespace mesh_tool {

struct message_capture {
  int saved = -1;  // standard output while it is redirected
  int file = -1;   // the memory file that holds the caught lines
};

// Starts catching standard output. When no memory file can be had, nothing
// moves and the lines go where they went before.
void capture_messages(message_capture* c);

// Restores standard output and copies the caught lines to fd.
void release_messages(message_capture* c, int fd);

// Points fd 1 at standard error. The caller has kept its own descriptor of
// the original standard output for the mesh. False when that fails.
bool send_messages_to_stderr();

}  // namespace mesh_tool
