// The picture of ruvidez_mesh --png: the mesh it just made, drawn by the
// renderer (scripts/render, installed as ruvidez_render).
//
// The mesh goes to a temporary file of its own (binary STL or PLY, in
// TMPDIR or /tmp), whatever --out was, so that a mesh written to a pipe or
// to /dev/null can be drawn as well; the renderer writes the PNG (under a
// temporary name, then renamed) and the temporary mesh is removed.
//
// The renderer is, in this order: $RUVIDEZ_RENDER; ruvidez_render beside
// the program (an installed tree); the source tree's scripts/render (a build
// tree).
#pragma once

#include <functional>
#include <string>

namespace mesh_tool {

// Whether the picture's path can be written, as far as can be told before
// anything is meshed (the renderer writes it by the rule of the tools'
// output files): false, with a one-line reason in *error, for a path that
// ends in '/', a name longer than its directory allows, a directory, or, for
// a new or regular file, a directory that is missing or not writable.
bool check_picture_path(const std::string& png, std::string* error);

// Writes the mesh with write_mesh(path) (a library writer's status) to a
// temporary file named mesh<suffix>, renders it to png and removes it.
// False, with a one-line reason in *error, when any step failed.
bool draw_picture(const std::function<int(const char* path)>& write_mesh, const char* suffix, const std::string& png,
                  std::string* error);

}  // namespace mesh_tool
