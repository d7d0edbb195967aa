// The option table of ruvidez_mesh, its parser and its --help text.
#include "tools/mesh/mesh_options.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/kelcu_printable.hpp"

namespace mesh_tool {

using ruvidez::cuvec3f;

mesh_options::mesh_options() {
  // The Hausdorff experiment's box and function, on a grid that meshes in seconds.
  pars.lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
  pars.uppercorner = cuvec3f(1.2f, 1.2f, 1.2f);
  pars.nx = 64;
  pars.ny = 64;
  pars.nz = 64;
  pars.fpars.niter = 64;
  pars.fpars.level = 2.0f;
  pars.fpars.bailout = 10.0f;
}

namespace {

// Numbers are read by strtol and strtof: exactly what they accept, with
// blanks around it, and nothing else ("8", " 8", "8 ", "+8"; not "8x").

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char* skip_blanks(const char* at) {
  while (is_blank(*at)) ++at;
  return at;
}

bool parse_int(const char* text, long lowest, int* out) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *skip_blanks(end) != '\0' || errno == ERANGE || v < lowest || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// A finite float, blanks around it allowed; *rest is what follows those blanks.
// strtof reports ERANGE both for an overflow (refused: not finite) and for a
// result too small to be normal (kept: subnormal numbers and 0 are finite).
bool parse_float(const char* text, const char** rest, float* out) {
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (end == text || !std::isfinite(v)) return false;
  *rest = skip_blanks(end);
  *out = v;
  return true;
}

bool parse_float(const char* text, float* out) {
  const char* rest = nullptr;
  return parse_float(text, &rest, out) && *rest == '\0';
}

bool parse_point(const char* text, cuvec3f* out) {
  float c[3];
  const char* at = text;
  for (int i = 0; i < 3; ++i) {
    if (!parse_float(at, &at, &c[i])) return false;
    if (i < 2 && *at++ != ',') return false;
  }
  if (*at != '\0') return false;
  *out = cuvec3f(c[0], c[1], c[2]);
  return true;
}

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
  if (*v == '\0') {
    why = "expected a path";
    return false;
  }
  *path = v;
  return true;
}

struct option_row {
  const char* name;   // without the leading "--"
  const char* value;  // placeholder of the value, or nullptr for a flag
  const char* help;
  bool (*store)(const char* value, mesh_options& o, std::string& why);
};

const option_row option_table[] = {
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
    {"level", "L", "the surface is where the last iterate's norm equals L (default 2)",
     [](const char* v, mesh_options& o, std::string& why) {
       if (parse_float(v, &o.pars.fpars.level)) return true;
       why = "expected a finite number";
       return false;
     }},
    {"bailout", "B", "escape radius: iteration stops once the norm exceeds B (default 10)",
     [](const char* v, mesh_options& o, std::string& why) {
       if (parse_float(v, &o.pars.fpars.bailout)) return true;
       why = "expected a finite number";
       return false;
     }},
    {"lower", "X,Y,Z", "lower corner of the box (default -1.2,-1.2,-1.2)",
     [](const char* v, mesh_options& o, std::string& why) {
       if (parse_point(v, &o.pars.lowercorner)) return true;
       why = "expected three finite numbers separated by commas";
       return false;
     }},
    {"upper", "X,Y,Z", "upper corner of the box, above the lower one on every axis (default 1.2,1.2,1.2)",
     [](const char* v, mesh_options& o, std::string& why) {
       if (parse_point(v, &o.pars.uppercorner)) return true;
       why = "expected three finite numbers separated by commas";
       return false;
     }},
    {"out", "PATH",
     "the mesh file to write. A regular file (or a new one) appears only once complete: it is written under a "
     "temporary name in the same directory, then renamed. Anything else, such as /dev/null, a FIFO or a link "
     "like /dev/stdout, is opened write-only and written directly, never replaced; a FIFO needs a reader "
     "within 10 s. '-' or a path naming standard output writes the mesh there, and every message goes to "
     "standard error",
     [](const char* v, mesh_options& o, std::string& why) { return store_path(v, &o.out, why); }},
    {"format", "ascii|binary|ply",
     "ascii (default): the library's ASCII STL; binary: little-endian binary STL, 50 bytes a facet, same normals; "
     "ply: binary little-endian PLY of the indexed mesh, every vertex stored once and shared by its faces "
     "(closed wherever the surface stays inside the box), about a third of binary STL's size",
     [](const char* v, mesh_options& o, std::string& why) {
       if (std::strcmp(v, "ascii") == 0) {
         o.format = stl_format::ascii;
       } else if (std::strcmp(v, "binary") == 0) {
         o.format = stl_format::binary;
       } else if (std::strcmp(v, "ply") == 0) {
         o.format = stl_format::ply;
       } else {
         why = "expected ascii, binary or ply";
         return false;
       }
       return true;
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
    {"fast-power", nullptr,
     "compute the power-8 step by complex squaring instead of acos, atan2, pow, sin and cos: several times "
     "faster; the values differ from the default map's by rounding, areas typically by 0.01-1 %",
     [](const char*, mesh_options& o, std::string&) {
       o.fast_power = true;
       return true;
     }},
    {"help", nullptr, "print this text and exit",
     [](const char*, mesh_options& o, std::string&) {
       o.help = true;
       return true;
     }},
};

// A value as the one-line error shows it.
std::string shown(const std::string& text) { return ruvidez::util::printable(text); }

const option_row* find_row(const std::string& name) {
  for (const option_row& row : option_table) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Combinations that no single option can refuse on its own.
bool check_combination(const mesh_options& o, std::string* error) {
  const cuvec3f& a = o.pars.lowercorner;
  const cuvec3f& b = o.pars.uppercorner;
  if (!(a.x < b.x && a.y < b.y && a.z < b.z)) {
    *error = "the lower corner must lie below the upper corner on every axis";
    return false;
  }
  if (!ruvidez::fractallevelset::mt_box_is_finite(o.pars)) {
    *error = "the box is too large for single precision: its cell size (or its square) overflows";
    return false;
  }
  ruvidez::fractallevelset::mt_launch_shape shape;
  if (!ruvidez::fractallevelset::mt_launch_shape_for(o.pars, &shape)) {
    *error = "grid of " + std::to_string(o.pars.nx) + " x " + std::to_string(o.pars.ny) + " x " +
             std::to_string(o.pars.nz) + " cells is too large for one pass";
    return false;
  }
  if (o.area_only && (!o.out.empty() || !o.png.empty())) {
    *error = "--area-only writes no file; leave out --out and --png";
    return false;
  }
  if (!o.area_only && o.out.empty()) {
    *error = "no output file: give --out PATH (or --area-only)";
    return false;
  }
  return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, mesh_options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + shown(arg) + "'";
      return false;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const option_row* row = find_row(name);
    if (row == nullptr) {
      *error = "unknown option '--" + shown(name) + "'";
      return false;
    }
    std::string value;
    if (row->value == nullptr) {
      if (eq != std::string::npos) {
        *error = "option '--" + name + "' takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "option '--" + name + "' needs a value " + row->value;
      return false;
    }
    std::string why;
    if (!row->store(row->value == nullptr ? nullptr : value.c_str(), *options, why)) {
      *error = "--" + name + " '" + shown(value) + "': " + why;
      return false;
    }
    if (options->help) return true;
  }
  return check_combination(*options, error);
}

std::string usage_text() {
  std::string text =
      "usage: ruvidez_mesh [OPTIONS] --out PATH\n"
      "       ruvidez_mesh [OPTIONS] --area-only\n"
      "\n"
      "Meshes the level set of the power-8 fractal over a box of nx x ny x nz cells\n"
      "by marching tetrahedra and writes the triangles as an STL file, or, with\n"
      "--area-only, measures the surface's area without building the mesh.\n"
      "\n"
      "Options (a value follows the option or is joined to it with '='; a later\n"
      "option overrides an earlier one):\n";
  constexpr size_t indent = 24;
  constexpr size_t width = 79;
  for (const option_row& row : option_table) {
    std::string line = std::string("  --") + row.name;
    if (row.value != nullptr) line += std::string(" ") + row.value;
    line += line.size() < indent ? std::string(indent - line.size(), ' ') : "\n" + std::string(indent, ' ');
    // The help text, word-wrapped under its column.
    const size_t newline = line.rfind('\n');
    size_t column = newline == std::string::npos ? line.size() : line.size() - newline - 1;
    const std::string help = row.help;
    size_t at = 0;
    while (at < help.size()) {
      size_t end = help.find(' ', at);
      if (end == std::string::npos) end = help.size();
      const std::string word = help.substr(at, end - at);
      if (column > indent && column + 1 + word.size() > width) {
        line += "\n" + std::string(indent, ' ');
        column = indent;
      } else if (column > indent) {
        line += ' ';
        ++column;
      }
      line += word;
      column += word.size();
      at = end + 1;
    }
    text += line + "\n";
  }
  text +=
      "\n"
      "Standard output carries the mesh pass's own lines, then, once the file is\n"
      "written, 'triangles N' and 'area A' (A with 9 significant digits: the summed\n"
      "area of the written triangles; with --area-only, the area pass's result and\n"
      "no triangle line). With --format ply the indexed mesh pass prints nothing of\n"
      "its own, and 'vertices V' comes before 'triangles N'. When the mesh goes to\n"
      "standard output, all of these lines go to standard error instead, so what is\n"
      "piped is exactly the mesh. Errors go to standard error: a failed pass's own\n"
      "message, then one line. On a terminal, grids of 256^3 cells or more show a\n"
      "progress bar on standard error.\n"
      "\n"
      "The facets of neighbouring cells share their vertices bit for bit: welding\n"
      "exactly equal vertices closes the STL surface wherever it stays inside the\n"
      "box; the PLY file holds every vertex once.\n"
      "\n"
      "Exit status: 0 done; 2 bad options or an output path that cannot be written\n"
      "(nothing is computed); 1 the mesh could not be built or written, for\n"
      "example on a full disk or when the reader of a pipe went away, or the\n"
      "picture could not be drawn (the mesh is then written). No failure leaves a\n"
      "half-written regular file at PATH.\n";
  return text;
}

}  // namespace mesh_tool
