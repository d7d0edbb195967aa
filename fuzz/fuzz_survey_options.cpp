// libFuzzer harness of ruvidez_survey's option parser. The input is split at
// NUL bytes into arguments. Whatever they hold, parse_options returns; a
// refusal comes with one printable line; an acceptance leaves a plan the
// survey can run: iteration counts of 0 or more and grids of 1 to
// max_cells_per_axis cells a side, each list non-empty and without a value
// twice, the grids increasing, finite level, a bailout and corners within
// the library's bounds, the lower corner below the upper one and a box
// single precision can measure on every grid, chunks of at least one plane,
// and a memory limit that is positive and finite, or none. Parsing is
// deterministic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "tools/survey/survey_options.hpp"

namespace {

using fuzz_support::fail;
using fuzz_support::finite;

bool distinct(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) == v.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz_support::command_line line;
  fuzz_support::split_arguments("ruvidez_survey", data, size, &line);
  survey_tool::survey_options o;
  std::string error;
  if (!fuzz_support::parse_consistently(survey_tool::parse_options, line, &o, &error)) return 0;
  if (o.help) return 0;
  if (o.niters.empty() || !distinct(o.niters)) fail("accepted an empty or repeating list of iteration counts");
  for (int k : o.niters) {
    if (k < 0) fail("accepted %d iterations", k);
  }
  if (o.ns.empty() || !std::is_sorted(o.ns.begin(), o.ns.end()) || !distinct(o.ns)) {
    fail("accepted grids that do not increase");
  }
  const auto& p = o.pars;
  if (!std::isfinite(p.fpars.level) || !std::isfinite(p.fpars.bailout)) fail("accepted a non-finite level or bailout");
  if (!finite(p.lowercorner) || !finite(p.uppercorner)) fail("accepted a non-finite corner");
  if (p.fpars.bailout > ruvidez::fractallevelset::mt_max_bailout) fail("accepted the bailout %g", p.fpars.bailout);
  for (const float c :
       {p.lowercorner.x, p.lowercorner.y, p.lowercorner.z, p.uppercorner.x, p.uppercorner.y, p.uppercorner.z}) {
    if (std::fabs(c) > ruvidez::fractallevelset::mt_max_corner) fail("accepted the corner coordinate %g", c);
  }
  if (!(p.lowercorner.x < p.uppercorner.x && p.lowercorner.y < p.uppercorner.y && p.lowercorner.z < p.uppercorner.z)) {
    fail("accepted a lower corner that is not below the upper one");
  }
  if (!(o.memory_limit == 0 || (o.memory_limit > 0 && std::isfinite(o.memory_limit)))) {
    fail("accepted a memory limit of %g bytes", o.memory_limit);
  }
  for (int n : o.ns) {
    if (n < 1 || n > survey_tool::max_cells_per_axis) fail("accepted a grid of %d cells a side", n);
    ruvidez::fractallevelset::marchingtet_pars g = p;
    g.nx = g.ny = g.nz = n;
    if (!ruvidez::fractallevelset::mt_box_is_finite(g)) fail("accepted a box floats cannot measure at N %d", n);
    const int planes = survey_tool::chunk_planes_for(o, n);
    if (planes < 1 || planes > n) fail("chunks of %d planes on a grid of %d", planes, n);
  }
  return 0;
}
