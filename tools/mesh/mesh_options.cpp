// The option table of ruvidez_mesh, its parser and its --help text.
#include "tools/mesh/mesh_options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/common/option_table.hpp"

namespace mesh_tool {

// Turns the command line of ruvidez_mesh into a mesh_options record, or into a one-line reason to
// refuse it. One table, built by option_table, drives both the parser and the --help text, and the
// functions in its rows store what each option gives over the constructor's defaults.
// parse_options then applies what a single row cannot know: check_combination weighs options
// against each other, and settle_format derives a format left unsaid from the output name. That
// order matters, since the later steps rely on what the earlier ones have refused.
mesh_options::mesh_options() {
  // The Hausdorff experiment's box and function, on a grid that meshes in seconds.
  tool_options::set_experiment_surface(&pars);
  // These numbers are repeated by hand as "default 64" in the rows of --n and --niter, so a change
  // here must be made there too. They are set after set_experiment_surface, so they stand whatever
  // that call puts in the same fields.
  pars.nx = 64;
  pars.ny = 64;
  pars.nz = 64;
  pars.fpars.niter = 64;
}

namespace {

using tool_options::option_row;
using tool_options::parse_int;

// Parses into a local first, so a refused value leaves all three counts as they were; a null
// pointer marks an axis the option does not set. The --n row passes all three and the others one,
// so --n 32 --nz 8 gives 32 x 32 x 8, while --nz 8 --n 32 gives 32 on every axis.
bool store_cells(const char* v, int* a, int* b, int* c, std::string& why) {
  int n = 0;
  if (!parse_int(v, 1, &n)) {
    why = "expected a positive whole number";
    return false;
  }
  if (a != nullptr) *a = n;
  if (b != nullptr) *b = n;
  if (c != nullptr) *c = n;
  return true;
}

bool store_path(const char* v, std::string* path, std::string& why) {
  if (tool_options::parse_path(v, path)) return true;
  why = "expected a path";
  return false;
}

// Both parse_options and usage_text call this, so a row added here is accepted and documented
// together. A row whose second field is null takes no value, and its function ignores the text it
// is handed.
std::vector<option_row<mesh_options>> option_table() {
  std::vector<option_row<mesh_options>> rows = {
      {"n", "N", "cells along every axis (default 64)",
       [](const char* v, mesh_options& o, std::string& why) {
         return store_cells(v, &o.pars.nx, &o.pars.ny, &o.pars.nz, why);
       }},
      {"nx", "N", "cells along x",
       [](const char* v, mesh_options& o, std::string& why) {
         return store_cells(v, &o.pars.nx, nullptr, nullptr, why);
       }},
      {"ny", "N", "cells along y",
       [](const char* v, mesh_options& o, std::string& why) {
         return store_cells(v, nullptr, &o.pars.ny, nullptr, why);
       }},
      {"nz", "N", "cells along z",
       [](const char* v, mesh_options& o, std::string& why) {
         return store_cells(v, nullptr, nullptr, &o.pars.nz, why);
       }},
      {"niter", "K",
       "iterations of the power-8 map, 0 or more (default 64); 0 gives the sphere of radius LEVEL about the origin",
       [](const char* v, mesh_options& o, std::string& why) {
         if (parse_int(v, 0, &o.pars.fpars.niter)) return true;
         why = "expected a whole number, 0 or more";
         return false;
       }},
  };
  tool_options::add_surface_rows(&rows);
  rows.insert(
      rows.end(),
      {
          {"out", "PATH",
           "the mesh file to write. A regular file (or a new one) appears only once complete: it is written under a "
           "temporary name in the same directory, then renamed. Anything else, such as /dev/null, a FIFO or a link "
           "like /dev/stdout, is opened write-only and written directly, never replaced; a FIFO needs a reader "
           "within 10 s. '-' or a path naming standard output writes the mesh there, and every message goes to "
           "standard error",
           [](const char* v, mesh_options& o, std::string& why) { return store_path(v, &o.out, why); }},
          {"format", "ascii|binary|ply|obj|glb",
           "the file format; without it the extension of --out decides (.stl binary, .ply, .obj, .glb), and a "
           "path with none of these is refused. ascii: the library's ASCII STL of the mesh pass; binary: "
           "little-endian binary STL, 50 bytes a facet; ply: binary little-endian PLY, every vertex stored once "
           "and shared by its faces, about a third of binary STL's size, with the parameters as header comments; "
           "obj: Wavefront OBJ; glb: binary glTF 2.0. All but ascii hold the clean indexed mesh: no zero-area "
           "face, no two vertices at one position, closed and consistently oriented wherever the surface stays "
           "inside the box",
           [](const char* v, mesh_options& o, std::string& why) {
             static const struct {
               const char* name;
               stl_format format;
             } names[] = {{"ascii", stl_format::ascii},
                          {"binary", stl_format::binary},
                          {"ply", stl_format::ply},
                          {"obj", stl_format::obj},
                          {"glb", stl_format::glb}};
             for (const auto& n : names) {
               if (std::strcmp(v, n.name) == 0) {
                 o.format = n.format;
                 // Records that the format was chosen by name, which settle_format needs because
                 // the value in format alone cannot show whether it is a default or a choice.
                 o.format_given = true;
                 return true;
               }
             }
             why = "expected ascii, binary, ply, obj or glb";
             return false;
           }},
          {"normals", nullptr,
           "also write per-vertex normals (PLY, OBJ, glTF): the unit sum of the area-weighted normals of the faces "
           "around the vertex, pointing outwards",
           [](const char*, mesh_options& o, std::string&) {
             o.normals = true;
             return true;
           }},
          {"simplify", "RATIO",
           "simplify the mesh to about RATIO times its faces (0 < RATIO <= 1) with OpenMesh's decimater, keeping it "
           "closed, oriented and manifold, with no zero-area face and no two vertices at one position: the mesh is "
           "simplified slab by slab (--slab) as the pass makes it, with the vertices on slab borders kept where they "
           "are, so the full mesh is never held; where those borders keep it above the target, the joined mesh "
           "(up to 4 million faces) is simplified once more as a whole. Not with --format ascii",
           [](const char* v, mesh_options& o, std::string& why) {
             char* end = nullptr;
             // strtod sets errno on a range error but does not clear it on success, so a value
             // left by an earlier call would make a good ratio look bad.
             errno = 0;
             const double r = std::strtod(v, &end);
             // end != v refuses text with no number in it, the test of *end refuses leftovers as
             // in 0.5x, errno refuses values out of range, and isfinite refuses inf and nan, which
             // strtod accepts. Zero must stay out because check_combination reads simplify == 0.0
             // as the option not being given; 0.25 and 1 pass, 0 and 1.5 do not.
             if (end != v && *end == '\0' && errno == 0 && std::isfinite(r) && r > 0.0 && r <= 1.0) {
               o.simplify = r;
               return true;
             }
             why = "expected a ratio above 0 and at most 1";
             return false;
           }},
          {"slab", "PLANES",
           "planes of cells in one slab of --simplify at most (default 64); a slab also ends at the plane where "
           "its faces reach 1 million, so its memory stays bounded on any grid. Fewer planes hold less memory, "
           "more leave fewer vertices locked on slab borders",
           [](const char* v, mesh_options& o, std::string& why) {
             if (parse_int(v, 1, &o.slab_planes)) {
               // slab_planes has a default, so only this flag tells check_combination that --slab
               // was typed.
               o.slab_given = true;
               return true;
             }
             why = "expected a positive whole number";
             return false;
           }},
          {"png", "PICTURE",
           "also draw the mesh into the PNG picture PICTURE with the renderer (scripts/render, installed as "
           "ruvidez_render: VTK off screen), after the mesh is written",
           [](const char* v, mesh_options& o, std::string& why) { return store_path(v, &o.png, why); }},
          {"area-only", nullptr, "run the area pass only and write no file (no --out then)",
           [](const char*, mesh_options& o, std::string&) {
             o.area_only = true;
             return true;
           }},
          {"precision", "float|double",
           "the scalar of the area pass (default float): double evaluates the level-set function at double sample "
           "points and computes the cut points and triangle areas in double, each area added exactly, and prints "
           "the area to 17 digits; with --area-only, since the mesh files hold float vertices",
           [](const char* v, mesh_options& o, std::string& why) {
             if (tool_options::parse_precision(v, &o.in_double)) return true;
             why = "expected float or double";
             return false;
           }},
      });
  tool_options::add_map_and_help_rows(&rows);
  return rows;
}

// Combinations that no single option can refuse on its own.
bool check_combination(const mesh_options& o, std::string* error) {
  if (!tool_options::check_box(o.pars, error)) return false;
  ruvidez::fractallevelset::mt_launch_shape shape;
  // Only whether a launch shape exists is of interest here; the shape itself is dropped. Asking
  // now refuses an oversized grid while the options are still being read.
  if (!ruvidez::fractallevelset::mt_launch_shape_for(o.pars, &shape)) {
    *error = "grid of " + std::to_string(o.pars.nx) + " x " + std::to_string(o.pars.ny) + " x " +
             std::to_string(o.pars.nz) + " cells is too large for one pass";
    return false;
  }
  if (o.area_only && (!o.out.empty() || !o.png.empty())) {
    *error = "--area-only writes no file; leave out --out and --png";
    return false;
  }
  if (o.in_double && !o.area_only) {
    *error = "--precision double measures the area only: give --area-only (the mesh files hold float vertices)";
    return false;
  }
  if (o.slab_given && o.simplify == 0.0) {
    *error = "--slab sets the slabs of --simplify; give --simplify RATIO too";
    return false;
  }
  // In a build without RUVIDEZ_WITH_SIMPLIFY the return inside the #if ends this branch for every
  // ratio, so the --area-only test below matters only where the simplifier exists.
  if (o.simplify > 0.0) {
#if !defined(RUVIDEZ_WITH_SIMPLIFY)
    *error = "--simplify needs the mesh simplifier, and this build has none (OpenMesh: libopenmesh-dev)";
    return false;
#endif
    if (o.area_only) {
      *error = "--area-only writes no mesh to simplify; leave out --simplify";
      return false;
    }
  }
  // Once this test has passed, an empty out implies area_only, which settle_format counts on when
  // it reads the extension.
  if (!o.area_only && o.out.empty()) {
    *error = "no output file: give --out PATH (or --area-only)";
    return false;
  }
  return true;
}

// Without --format the extension of --out names the format.
bool settle_format(mesh_options* o, std::string* error) {
  // An explicit format wins over the name, so --out a.ply --format obj stays obj. With --area-only
  // there is no path to look at, and format keeps whatever it held.
  if (o->area_only || o->format_given) return true;
  if (format_of_extension(o->out, &o->format)) return true;
  *error = "cannot tell the format of '" + tool_options::shown(o->out) +
           "': give --format ascii|binary|ply|obj|glb, or a name ending in .stl, .ply, .obj or .glb";
  return false;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, mesh_options* options, std::string* error) {
  if (!tool_options::parse_with_table(argc, argv, option_table(), options, error)) return false;
  // Help leaves before the combination checks, otherwise --help on its own would be refused for
  // having no --out.
  if (options->help) return true;
  if (!check_combination(*options, error) || !settle_format(options, error)) return false;
  // This test has to wait until the format is settled. No extension yields ascii, and --area-only
  // with --simplify has already been refused, so what it catches is an explicit --format ascii.
  if (options->simplify > 0.0 && options->format == stl_format::ascii) {
    *error = "--simplify writes the indexed mesh (binary, ply, obj or glb), not the mesh pass's ASCII STL";
    return false;
  }
  return true;
}

bool format_of_extension(const std::string& path, stl_format* format) {
  const size_t dot = path.rfind('.');
  // A dot with a slash after it belongs to a directory name: in out.d/mesh the last dot is at
  // index 3 and the slash at 5, so there is no extension. Only the last dot counts, so a.stl.ply
  // is ply. A false return leaves *format untouched.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // Folds ASCII capitals by arithmetic, so the result does not depend on the locale: P is 80 - 65
  // + 97 = 112, which is p, and mesh.PLY matches ply.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static const struct {
    const char* ext;
    stl_format format;
  } known[] = {
      {"stl", stl_format::binary}, {"ply", stl_format::ply}, {"obj", stl_format::obj}, {"glb", stl_format::glb}};
  for (const auto& k : known) {
    if (ext == k.ext) {
      *format = k.format;
      return true;
    }
  }
  return false;
}

std::string usage_text() {
  std::string text =
      "usage: ruvidez_mesh [OPTIONS] --out PATH\n"
      "       ruvidez_mesh [OPTIONS] --area-only\n"
      "\n"
      "Meshes the level set of the power-8 fractal over a box of nx x ny x nz cells\n"
      "by marching tetrahedra and writes the triangles as a mesh file, or, with\n"
      "--area-only, measures the surface's area without building the mesh.\n"
      "\n"
      "Options (a value follows the option or is joined to it with '='; a later\n"
      "option overrides an earlier one):\n";
  // The option list comes from the table, while the text around it is written by hand and has to
  // be kept in step with the formats, printed lines and exit statuses it describes.
  text += tool_options::options_help(option_table());
  text +=
      "\n"
      "Standard output carries the mesh pass's own lines, then, once the file is\n"
      "written, 'triangles N' and 'area A' (A with 9 significant digits: the summed\n"
      "area of the written triangles; with --area-only, the area pass's result and\n"
      "no triangle line). Every format but ascii comes from the indexed mesh pass,\n"
      "which prints nothing of its own, and 'vertices V' comes before 'triangles N'.\n"
      "When the mesh goes to standard output, all of these lines go to standard\n"
      "error instead, so what is piped is exactly the mesh. Errors go to standard\n"
      "error: a failed pass's own message, then one line. On a terminal, grids of\n"
      "256^3 cells or more show a progress bar on standard error.\n"
      "\n"
      "The facets of neighbouring cells share their vertices bit for bit: welding\n"
      "exactly equal vertices closes the STL surface wherever it stays inside the\n"
      "box; PLY, OBJ and glTF hold every vertex once. Binary STL counts at most\n"
      "2^32 - 1 facets and a .glb file at most 4 GiB: a larger mesh is refused\n"
      "with one line, and PLY takes it.\n"
      "\n"
      "Exit status: 0 done; 2 bad options, an output path that cannot be written,\n"
      "or --out and --png naming one file (or --png standard output); nothing is\n"
      "computed; 1 the mesh could not be built or written, for example on a full\n"
      "disk or when the reader of a pipe went away, or the picture could not be\n"
      "drawn (the mesh is then written). No failure leaves a half-written regular\n"
      "file at PATH.\n";
  return text;
}

}  // namespace mesh_tool
