// libFuzzer harness of ruvidez_mesh's option parser. The input is split at
// NUL bytes into arguments. Whatever they hold, parse_options returns; a
// refusal comes with one printable line; an acceptance leaves options the
// tool can run: a grid of at least one cell a side that fits one pass,
// finite level, a bailout and corners within the library's bounds, the
// lower corner below the upper one, and exactly one of --area-only and
// --out. Parsing is deterministic.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "tools/mesh/mesh_options.hpp"

namespace {

using fuzz_support::fail;
using fuzz_support::finite;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz_support::command_line line;
  fuzz_support::split_arguments("ruvidez_mesh", data, size, &line);
  mesh_tool::mesh_options o;
  std::string error;
  if (!fuzz_support::parse_consistently(mesh_tool::parse_options, line, &o, &error)) return 0;
  if (o.help) return 0;
  const auto& p = o.pars;
  if (p.nx < 1 || p.ny < 1 || p.nz < 1) fail("accepted a grid of %d x %d x %d cells", p.nx, p.ny, p.nz);
  if (p.fpars.niter < 0) fail("accepted %d iterations", p.fpars.niter);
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
  ruvidez::fractallevelset::mt_launch_shape shape;
  if (!ruvidez::fractallevelset::mt_launch_shape_for(p, &shape)) fail("accepted a grid too large for one pass");
  if (o.area_only == !o.out.empty()) fail("accepted both or neither of --area-only and --out");
  return 0;
}
