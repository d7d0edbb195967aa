// The command-line conventions of the tools (ruvidez_mesh, ruvidez_survey):
// an option table, its parser and its --help text, how numbers are read,
// and the options that say which surface is meshed.
//
// Every option is one row of a table (name, value placeholder, help text,
// the function that stores its value), so the parser, the --help text and
// the checks stay together: a new option is a new field and a new row.
// Values follow the option ("--n 128") or are joined to it ("--n=128"). A
// later option overrides an earlier one. The parser stops at the first bad
// option with a one-line message, which shows outside text printable
// (util/printable.hpp); the tools print it on standard error as
// "<tool>: <message> (see --help)" and exit with status 2.
//
// Numbers are read by strtol and strtof: exactly what they accept, with
// blanks around it, and nothing else ("8", " 8", "8 ", "+8"; not "8x").
#pragma once

#include <string>
#include <vector>

#include "levelset/grid.hpp"
#include "math/cuvec3f.hpp"

namespace tool_options {

// A whole number from lowest to INT_MAX.
bool parse_int(const char* text, long lowest, int* out);
// A finite float (subnormal numbers and 0 are finite).
bool parse_float(const char* text, float* out);
// Three finite floats separated by commas.
bool parse_point(const char* text, ruvidez::cuvec3f* out);
// A path: any text but the empty one.
bool parse_path(const char* text, std::string* out);
// --precision's value: "float" or "double" (*in_double says which).
bool parse_precision(const char* text, bool* in_double);

// A value as a one-line message shows it.
std::string shown(const std::string& text);

template <class Options>
struct option_row {
  const char* name;   // without the leading "--"
  const char* value;  // placeholder of the value, or nullptr for a flag
  const char* help;
  bool (*store)(const char* value, Options& o, std::string& why);
};

// Parses argv[1 ...] into *o with the table's rows; stops early once
// o->help is set. False with a one-line message in *error.
template <class Options>
bool parse_with_table(int argc, const char* const* argv, const std::vector<option_row<Options>>& rows, Options* o,
                      std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + shown(arg) + "'";
      return false;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const option_row<Options>* row = nullptr;
    for (const option_row<Options>& r : rows) {
      if (name == r.name) row = &r;
    }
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
    if (!row->store(row->value == nullptr ? nullptr : value.c_str(), *o, why)) {
      *error = "--" + name + " '" + shown(value) + "': " + why;
      return false;
    }
    if (o->help) return true;
  }
  return true;
}

// One option's paragraph of a --help text: the name and placeholder, the help word-wrapped under its column.
std::string option_help(const char* name, const char* value, const char* help);

template <class Options>
std::string options_help(const std::vector<option_row<Options>>& rows) {
  std::string text;
  for (const option_row<Options>& row : rows) text += option_help(row.name, row.value, row.help);
  return text;
}

// The rows every meshing tool shares, for an Options with `pars` (a
// marchingtet_pars), `fast_power` and `help`: the level-set function and the box,
template <class Options>
void add_surface_rows(std::vector<option_row<Options>>* rows) {
  rows->push_back({"level", "L", "the surface is where the last iterate's norm equals L (default 2)",
                   [](const char* v, Options& o, std::string& why) {
                     if (parse_float(v, &o.pars.fpars.level)) return true;
                     why = "expected a finite number";
                     return false;
                   }});
  rows->push_back({"bailout", "B", "escape radius: iteration stops once the norm exceeds B (default 10, at most 200)",
                   [](const char* v, Options& o, std::string& why) {
                     if (parse_float(v, &o.pars.fpars.bailout)) return true;
                     why = "expected a finite number";
                     return false;
                   }});
  rows->push_back({"lower", "X,Y,Z", "lower corner of the box (default -1.2,-1.2,-1.2)",
                   [](const char* v, Options& o, std::string& why) {
                     if (parse_point(v, &o.pars.lowercorner)) return true;
                     why = "expected three finite numbers separated by commas";
                     return false;
                   }});
  rows->push_back({"upper", "X,Y,Z", "upper corner of the box, above the lower one on every axis (default 1.2,1.2,1.2)",
                   [](const char* v, Options& o, std::string& why) {
                     if (parse_point(v, &o.pars.uppercorner)) return true;
                     why = "expected three finite numbers separated by commas";
                     return false;
                   }});
}

// ... and the power map and --help, the last rows of a table.
template <class Options>
void add_map_and_help_rows(std::vector<option_row<Options>>* rows) {
  rows->push_back({"fast-power", nullptr,
                   "compute the power-8 step by complex squaring instead of acos, atan2, pow, sin and cos: several "
                   "times faster; the values differ from the default map's by rounding, areas typically by 0.01-1 %",
                   [](const char*, Options& o, std::string&) {
                     o.fast_power = true;
                     return true;
                   }});
  rows->push_back({"help", nullptr, "print this text and exit", [](const char*, Options& o, std::string&) {
                     o.help = true;
                     return true;
                   }});
}

// The Hausdorff experiment's box and function: corners +-1.2, level 2, bailout 10.
void set_experiment_surface(ruvidez::fractallevelset::marchingtet_pars* pars);

// False with a message when the library refuses the surface of pars
// (mt_surface_refusal: the bailout and level, the corners' order, a box
// single precision cannot measure on pars's grid), iteration counts aside.
bool check_box(const ruvidez::fractallevelset::marchingtet_pars& pars, std::string* error);

}  // namespace tool_options
