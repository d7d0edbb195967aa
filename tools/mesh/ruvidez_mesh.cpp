// ruvidez_mesh: meshes the fractal's level set on a chosen grid and writes
// it as an ASCII or binary STL file or a PLY file of the indexed mesh (and,
// with --png, draws it), or measures its area only.
//
// Output on standard output: the mesh pass's own lines, then, once the file
// is written, "triangles N" and "area A" (the line scripts read; A printed
// with 9 significant digits, enough to give back the float). When the mesh
// itself goes to standard output, all of those lines go to standard error.
// Errors go to standard error: a failed pass's own message, then one line.
// Exit status 2: bad options, an unwritable output path, or --out and --png
// that are one file (or --png standard output), detected before any work; 1: the mesh could not be built or written, or
// memory ran out. Neither leaves a half-written regular file at the path (tools/common/output_file.hpp). Started by
// mpirun (or srun), --format binary runs across the ranks and writes the same file bit for bit (mesh_ranks.hpp); other
// outputs run as a single process in a job of one rank. The run itself is mesh_program.cpp; main only sets the signals
// up.
#include <signal.h>

#include "tools/mesh/mesh_program.hpp"

int main(int argc, char** argv) {
  // A file-size limit then shows up as a failed write, reported like a full disk,
  // instead of killing the program with a partial file on the disk.
  signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away likewise shows up as a failed write (exit 1, one line), not as a silent death.
  signal(SIGPIPE, SIG_IGN);
  return mesh_tool::run_mesh_program(argc, argv);
}
