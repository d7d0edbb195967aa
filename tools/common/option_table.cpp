// Numbers, help paragraphs and the shared checks of the tools' options (option_table.hpp).
#include "tools/common/option_table.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/printable.hpp"

namespace tool_options {

using ruvidez::cuvec3f;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Needs text that ends in a null: the terminator is not a blank, so the loop stops there at the
// latest.
const char* skip_blanks(const char* at) {
  while (is_blank(*at)) ++at;
  return at;
}

// A finite float at the start of text, blanks around it allowed; *rest is
// what follows those blanks. strtof reports ERANGE both for an overflow
// (refused: not finite) and for a result too small to be normal (kept:
// subnormal numbers and 0 are finite).
bool parse_float_prefix(const char* text, const char** rest, float* out) {
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  // end == text means strtof found no number. The finite check also refuses "inf" and "nan", which
  // strtof accepts.
  if (end == text || !std::isfinite(v)) return false;
  *rest = skip_blanks(end);
  *out = v;
  return true;
}

}  // namespace

bool parse_int(const char* text, long lowest, int* out) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // The INT_MAX test matters where long is wider than int. lowest must not be below INT_MIN, or
  // the cast could change the value.
  if (end == text || *skip_blanks(end) != '\0' || errno == ERANGE || v < lowest || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_float(const char* text, float* out) {
  const char* rest = nullptr;
  return parse_float_prefix(text, &rest, out) && *rest == '\0';
}

bool parse_point(const char* text, cuvec3f* out) {
  float c[3];
  const char* at = text;
  // For "1, 2 ,3" the blank before a comma is skipped by parse_float_prefix and the one after it
  // by strtof. "1,2" fails at i = 1, where the terminator stands instead of a comma.
  for (int i = 0; i < 3; ++i) {
    if (!parse_float_prefix(at, &at, &c[i])) return false;
    if (i < 2 && *at++ != ',') return false;
  }
  // Refuses a fourth coordinate or trailing text; *out is written only once the whole text has
  // passed.
  if (*at != '\0') return false;
  *out = cuvec3f(c[0], c[1], c[2]);
  return true;
}

std::string shown(const std::string& text) { return ruvidez::util::printable(text); }

bool parse_path(const char* text, std::string* out) {
  if (*text == '\0') return false;
  *out = text;
  return true;
}

bool parse_precision(const char* text, bool* in_double) {
  if (std::strcmp(text, "float") != 0 && std::strcmp(text, "double") != 0) return false;
  *in_double = std::strcmp(text, "double") == 0;
  return true;
}

std::string option_help(const char* name, const char* value, const char* help_text) {
  constexpr size_t indent = 24;
  constexpr size_t width = 79;
  std::string line = std::string("  --") + name;
  if (value != nullptr) line += std::string(" ") + value;
  // "--level L" takes 11 characters with its margin, so 13 blanks follow; a heading of 24 or more
  // gets its own line.
  line += line.size() < indent ? std::string(indent - line.size(), ' ') : "\n" + std::string(indent, ' ');
  const size_t newline = line.rfind('\n');
  size_t column = newline == std::string::npos ? line.size() : line.size() - newline - 1;
  const std::string help = help_text;
  size_t at = 0;
  while (at < help.size()) {
    size_t end = help.find(' ', at);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(at, end - at);
    // From column 70 a word of 8 still fits (70 + 1 + 8 = 79), one of 9 wraps. The first test
    // keeps a word too long for any line from leaving an empty line before it.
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
  return line + "\n";
}

void set_experiment_surface(ruvidez::fractallevelset::marchingtet_pars* pars) {
  pars->lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
  pars->uppercorner = cuvec3f(1.2f, 1.2f, 1.2f);
  pars->fpars.level = 2.0f;
  pars->fpars.bailout = 10.0f;
}

bool check_box(const ruvidez::fractallevelset::marchingtet_pars& pars, std::string* error) {
  // A copy, so the caller's niter survives the reset below.
  ruvidez::fractallevelset::marchingtet_pars checked = pars;
  checked.fpars.niter = 0;  // the survey's counts are a list, checked by their option
  const char* why = ruvidez::fractallevelset::mt_surface_refusal(checked);
  if (why == nullptr) return true;
  *error = why;
  return false;
}

}  // namespace tool_options
