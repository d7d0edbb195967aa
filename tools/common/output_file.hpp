// The output file of a tool (ruvidez_mesh's mesh, ruvidez_survey's CSV), and
// the rule that decides how it is written.
//
// What the path names is looked at with lstat, on the path as given:
//   - nothing, or a regular file: the output goes to a temporary file beside
//     it, which is renamed onto the path once completely written and removed
//     otherwise, so a regular file appears (or changes) only when complete.
//     The temporary name is the file name, cut short where needed so that
//     any name the directory accepts works, followed by ".partial-XXXXXX".
//     While it exists, SIGINT, SIGTERM and SIGHUP remove it before the
//     program ends;
//   - anything else (a character device such as /dev/null, a FIFO, a
//     symbolic link such as /dev/stdout or /proc/self/fd/N, whatever it
//     leads to) is opened write-only and written directly, as a shell
//     redirection would. Nothing that is not a regular file is ever
//     replaced. A write that fails there leaves what was written;
//   - "-", or any path that names the file open as standard output (fd 1):
//     the output is written to standard output itself (kind standard_output),
//     and the caller moves every message to standard error.
// A FIFO must get a reader within fifo_reader_wait_seconds; without one the
// output counts as unwritable. A directory is refused.
// A replaced file keeps its mode (and, where the user may give it, its
// owner). The temporary file is locked while it exists; before making its
// own, a run removes the temporary files of the same output that no run
// holds (what a SIGKILL leaves), and nothing else.
//
// Two outputs of one run must not be one file, or one would destroy the
// other: outputs_apart compares what the paths lead to (device and inode
// where the file exists, the absolute path with its links resolved
// otherwise; "-" is standard output). Character devices (/dev/null, a
// terminal) may be shared, as writing one twice destroys nothing.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tool_output {

constexpr int fifo_reader_wait_seconds = 10;

enum class output_kind { replaced, direct, standard_output };

struct output_file {
  std::string target;     // the path the user gave
  std::string temporary;  // kind replaced: the file written before the rename
  output_kind kind = output_kind::replaced;
  int fd = -1;  // open from open_output until write_output or discard_output

  output_file() = default;
  // An output left unfinished (memory ran out on the way) is discarded.
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
};

struct named_output {
  std::string option;  // "--csv"
  std::string path;
};

// True when path is "-" or leads to the file open as standard output.
bool names_standard_output(const std::string& path);

// False with one line when two of outputs are one file, or, when
// standard_output_holds is not null (what the run writes there: "the
// table"), one of them is the file open as standard output. Called before
// anything is opened or computed.
bool outputs_apart(const std::vector<named_output>& outputs, const char* standard_output_holds, std::string* error);

// Returns true with *out open for writing, or false with a one-line reason
// in *error (the directory is missing or not writable, the target is a
// directory, a device cannot be opened, a FIFO has no reader). Nothing is
// computed before this, so a bad path costs nothing.
bool open_output(const std::string& target, output_file* out, std::string* error);

// Writes through writer (one of the library's stream writers, returning its
// status) and finishes the output: closes it and, for a replaced file,
// renames the temporary file onto the target. False, with the reason in
// *error and no temporary file left, when the writer, the close or the
// rename failed.
bool write_output(output_file* out, const std::function<int(FILE*)>& writer, std::string* error);

// Closes the output without writing; a temporary file is removed.
void discard_output(output_file* out);

}  // namespace tool_output
