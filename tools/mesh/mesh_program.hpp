// The whole of ruvidez_mesh as one call, so that it can run inside a test
// program as well as behind the program's main (ruvidez_mesh.cpp), which
// only sets the signals up first.
#pragma once

namespace mesh_tool {

// Parses the options, makes the mesh, writes it and its figures; returns the
// exit status (0, 1 or 2, as ruvidez_mesh.cpp says). Throws nothing: memory
// that runs out anywhere ends the run with status 1 and one line, and no
// half-written regular file is left at the path.
int run_mesh_program(int argc, const char* const* argv);

}  // namespace mesh_tool
