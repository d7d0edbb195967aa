// ruvidez_mesh: meshes the fractal's level set on a chosen grid and writes
// it as an ASCII or binary STL file, or measures its area only.
//
// Output on standard output: the mesh pass's own lines, then "triangles N"
// and "area A" (the line scripts read; A printed with 9 significant digits,
// enough to give back the float). Errors go to standard error, one line.
// Exit status 2: bad options or an unwritable output path, detected before
// any work; 1: the mesh could not be built or written. Neither leaves an
// output file behind.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_fastpower.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kelcufracls_meshpass.hpp"
#include "tools/mesh/mesh_options.hpp"
#include "tools/mesh/mesh_output.hpp"
#include "util/kelcu_defs.hpp"

namespace {

using namespace ruvidez::fractallevelset;

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "ruvidez_mesh: %s (see --help)\n", message.c_str());
  return exit_usage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "ruvidez_mesh: %s\n", message.c_str());
  return exit_failed;
}

void print_area(double area) { std::printf("area %.9g\n", area); }

// The mesh's area from the triangles themselves, in double so that the
// order of millions of additions does not show in the printed digits.
double mesh_area(const bagoftriangles& bag) {
  double sum = 0.0;
  const int ntri = bag.triangle_count();
  for (int i = 0; i < ntri; ++i) sum += static_cast<double>(bag_triangle(bag, i).area());
  return sum;
}

int run(const mesh_tool::mesh_options& options) {
  if (options.area_only) {
    float area = 0.0f;
    const int measured = options.fast_power ? marchingtets_area_gpu_checked_fastpower(options.pars, &area)
                                            : marchingtets_area_gpu_checked(options.pars, &area);
    if (measured != ruvidez::kelcu_success) return failure("the area pass failed (see its message above)");
    print_area(static_cast<double>(area));
    return exit_done;
  }

  mesh_tool::output_file out;
  std::string error;
  if (!mesh_tool::open_output(options.out, &out, &error)) return usage_error(error);

  bagoftriangles bag;
  const int meshed = options.fast_power ? marchingtets_gpu_checked_fastpower(options.pars, &bag)
                                        : marchingtets_gpu_checked(options.pars, &bag);
  if (meshed != ruvidez::kelcu_success) {
    mesh_tool::discard_output(&out);
    return failure("the mesh pass failed (see its message above); nothing written");
  }
  std::printf("triangles %d\n", bag.triangle_count());
  print_area(mesh_area(bag));
  std::fflush(stdout);

  errno = 0;
  const int written = options.format == mesh_tool::stl_format::ascii ? bag.save_stl(out.writing.c_str())
                                                                     : save_stl_binary(bag, out.writing.c_str());
  if (written != ruvidez::kelcu_success) {
    const int err = errno;
    mesh_tool::discard_output(&out);
    return failure("writing '" + options.out + "' failed" + (err != 0 ? std::string(": ") + std::strerror(err) : ""));
  }
  if (!mesh_tool::commit_output(&out, &error)) return failure(error);
  return exit_done;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then shows up as a failed write, reported like a full disk,
  // instead of killing the program with a partial file on the disk.
  signal(SIGXFSZ, SIG_IGN);

  mesh_tool::mesh_options options;
  std::string error;
  if (!mesh_tool::parse_options(argc, argv, &options, &error)) return usage_error(error);
  if (options.help) {
    std::fputs(mesh_tool::usage_text().c_str(), stdout);
    return exit_done;
  }
  return run(options);
}
