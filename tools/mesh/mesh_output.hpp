// The output file of ruvidez_mesh: a regular file appears only when complete.
//
// open_output decides, before anything is computed, where the mesh will be
// written: for a regular file (or a new one) a temporary file beside it,
// which commit_output renames over the target once the writer succeeded and
// discard_output removes otherwise; a device or pipe (/dev/stdout, /dev/null,
// a FIFO) is written in place, since it cannot be renamed onto. While a
// temporary file exists, SIGINT, SIGTERM and SIGHUP remove it before the
// program ends.
#pragma once

#include <string>

namespace mesh_tool {

struct output_file {
  std::string target;   // the path the user gave
  std::string writing;  // the path the writer opens: a temporary name, or target itself
  bool in_place = false;
};

// Returns true with *out set up, or false with a one-line reason in *error
// (the directory is missing or not writable, the target is a directory).
bool open_output(const std::string& target, output_file* out, std::string* error);

// Renames the finished temporary file onto the target. False with *error when that fails.
bool commit_output(output_file* out, std::string* error);

// Removes the temporary file (a file written in place is left to its owner).
void discard_output(output_file* out);

}  // namespace mesh_tool
