// Command-line options of ruvidez_mesh.
//
// Every option is one row of a table (name, value placeholder, help text,
// the function that stores its value), so the parser, the --help text and
// the checks stay together: a new option is a new field and a new row.
// Values follow the option ("--n 128") or are joined to it ("--n=128").
// A later option overrides an earlier one, so "--n 64 --nz 16" gives 64 x 64 x 16.
#pragma once

#include <string>

#include "levelset/kelcufracls_marchingtets.hpp"

namespace mesh_tool {

// The file formats. All but ascii are written from the indexed mesh.
enum class stl_format { ascii, binary, ply, obj, glb };

// The format a path's extension names (.stl binary, .ply, .obj, .glb, in
// any case); false when it names none.
bool format_of_extension(const std::string& path, stl_format* format);

struct mesh_options {
  ruvidez::fractallevelset::marchingtet_pars pars;
  std::string out;
  std::string png;  // --png: also draw the mesh into this picture
  stl_format format = stl_format::ascii;
  bool format_given = false;  // --format; otherwise the extension of --out decides
  bool normals = false;       // --normals: per-vertex normals in PLY, OBJ and glTF
  double simplify = 0.0;      // --simplify: the share of faces to keep (0 < r <= 1), or 0 for the full mesh
  int slab_planes = 64;       // --slab: planes of cells a slab of --simplify holds (mt_simplify_slab_planes)
  bool slab_given = false;
  bool area_only = false;
  bool in_double = false;   // --precision double: the area pass in double precision (with --area-only)
  bool fast_power = false;  // the transcendental-free power map (levelset/fast_power.hpp)
  bool help = false;

  mesh_options();
};

// Parses argv[1 ...]. Returns true, or false with a one-line message in
// *error (a bad option, a bad value, or a combination that cannot run).
bool parse_options(int argc, const char* const* argv, mesh_options* options, std::string* error);

// The --help text, one paragraph per option, generated from the table.
std::string usage_text();

}  // namespace mesh_tool
