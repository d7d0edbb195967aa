// ruvidez_mesh's run, from the options to the exit status (mesh_program.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "levelset/fast_power.hpp"
#include "levelset/grid_pass.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_files.hpp"
#include "levelset/mesh_pass.hpp"
#include "levelset/mesh_stream.hpp"
#include "levelset/ply_file.hpp"
#include "tools/common/output_file.hpp"
#include "tools/common/process_ranks.hpp"
#include "tools/common/program_frame.hpp"
#include "tools/mesh/mesh_messages.hpp"
#include "tools/mesh/mesh_options.hpp"
#include "tools/mesh/mesh_picture.hpp"
#include "tools/mesh/mesh_program.hpp"
#include "tools/mesh/mesh_progress.hpp"
#include "tools/mesh/mesh_ranks.hpp"
#include "util/defs.hpp"
#if defined(RUVIDEZ_WITH_SIMPLIFY)
#include "simplify/slab_simplify.hpp"
#endif

namespace {

using namespace ruvidez::fractallevelset;

using tool_frame::exit_done;
using tool_frame::exit_failed;
using tool_frame::exit_usage;

constexpr const char* tool = "ruvidez_mesh";

int usage_error(const std::string& message) { return tool_frame::usage_error(tool, message); }

int failure(const std::string& message) { return tool_frame::failure(tool, message); }

void print_area(double area) { ruvidez::util::print_message("area %.9g\n", area); }

// The mesh's area from the triangles themselves, in double so that the
// order of millions of additions does not show in the printed digits.
double mesh_area(const bagoftriangles& bag) {
  double sum = 0.0;
  const int ntri = bag.triangle_count();
  for (int i = 0; i < ntri; ++i) sum += static_cast<double>(bag_triangle(bag, i).area());
  return sum;
}

// Standard output itself failed (a full disk under a redirection, a closed pipe).
bool standard_output_failed() { return std::fflush(stdout) != 0 || std::ferror(stdout) != 0; }

// The last step of a run that printed results: lines still in the buffer may fail to be written,
// and only the flush shows it. A status that is already a failure passes unchanged, so its own
// message is not followed by a second one.
int finish(int status) {
  if (status == exit_done && standard_output_failed()) {
    return failure(std::string("cannot write standard output: ") + std::strerror(errno));
  }
  return status;
}

// The same for an indexed mesh.
double mesh_area(const mt_indexed_mesh& mesh) {
  double sum = 0.0;
  for (long f = 0; f < mesh.nfaces; ++f) {
    triangle t;
    for (int v = 0; v < 3; ++v) {
      // faces holds three vertex numbers per face and vertices three floats per vertex. Corner 1
      // of face 2 is faces[7]; if that is 10, its coordinates are floats 30 to 32. The 3L keeps
      // the offset in long arithmetic.
      const float* p = mesh.vertices + 3L * mesh.faces[3 * f + v];
      t.p[v] = ruvidez::cuvec3f(p[0], p[1], p[2]);
    }
    sum += static_cast<double>(t.area());
  }
  return sum;
}

// --png: the mesh just written, drawn (exit 1 when that fails; the mesh stays written).
int draw(const mesh_tool::mesh_options& options, const std::function<int(const char*)>& write_mesh,
         const char* suffix) {
  if (options.png.empty()) return exit_done;
  std::string error;
  // write_mesh writes the mesh a second time, to the picture's own temporary file, so the user's
  // output is not read back or touched.
  if (!mesh_tool::draw_picture(write_mesh, suffix, options.png, &error)) return failure("no picture: " + error);
  return exit_done;
}

// The parameters that made the mesh, one per line, as PLY header comments.
std::string parameter_lines(const mesh_tool::mesh_options& options) {
  const marchingtet_pars& p = options.pars;
  char text[512];
  const std::string cells = p.nx == p.ny && p.ny == p.nz ? "n " + std::to_string(p.nx)
                                                         : "nx " + std::to_string(p.nx) + " ny " +
                                                               std::to_string(p.ny) + " nz " + std::to_string(p.nz);
  std::snprintf(text, sizeof text,
                "%s\nniter %d\nlevel %.9g\nbailout %.9g\nlower %.9g %.9g %.9g\nupper %.9g %.9g %.9g\nmap %s\n"
                "version ruvidez %s\n",
                cells.c_str(), p.fpars.niter, p.fpars.level, p.fpars.bailout, p.lowercorner.x, p.lowercorner.y,
                p.lowercorner.z, p.uppercorner.x, p.uppercorner.y, p.uppercorner.z,
                options.fast_power ? "fast" : "standard", RUVIDEZ_VERSION_TEXT);
  return text;
}

// Why the mesh cannot go into the chosen format, or "" when it can.
std::string format_limit(const mesh_tool::mesh_options& options, const mt_indexed_mesh& mesh) {
  if (options.format == mesh_tool::stl_format::binary && mesh.nfaces > mt_stl_binary_max_facets) {
    return "binary STL counts at most " + std::to_string(mt_stl_binary_max_facets) + " facets and this mesh has " +
           std::to_string(mesh.nfaces) + ": write PLY (--format ply); nothing written";
  }
  if (options.format == mesh_tool::stl_format::glb && mt_glb_bytes(mesh, options.normals) > 0xffffffffull) {
    return "a .glb file holds at most 4 GiB and this mesh needs " +
           std::to_string(mt_glb_bytes(mesh, options.normals)) + " bytes: write PLY (--format ply); nothing written";
  }
  return "";
}

// Whether the stream may be written at places of its own choosing: a
// regular file that does not append (a shell's >> would put every write at
// the end).
bool seekable(FILE* fp) {
  struct stat st;
  const int fd = fileno(fp);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0 && lseek(fd, 0, SEEK_CUR) >= 0;
}

// An unnamed file beside the temporary file a replaced output is written
// to (O_TMPFILE: whatever ends the run, nothing is left behind), for the
// streaming writer to spill into; null for any other output (its directory
// may be a device's or a memory file system) or when the file system cannot
// make one: then the writer sweeps the grid more than once instead.
FILE* open_spill(const tool_output::output_file& out) {
  if (out.kind != tool_output::output_kind::replaced) return nullptr;
  const size_t slash = out.temporary.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.temporary.substr(0, slash);
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, "w+b");
  if (fp == nullptr) close(fd);
  return fp;
}

// PLY and binary STL without normals or a picture: written plane by plane
// while the pass makes them (levelset/mesh_stream.hpp), in memory that does
// not grow with the mesh, the same bytes as from the whole mesh.
int run_streamed(const mesh_tool::mesh_options& options, tool_output::output_file* out) {
  const std::string comments = parameter_lines(options);
  mt_stream_request request;
  request.format =
      options.format == mesh_tool::stl_format::binary ? mt_stream_format::stl_binary : mt_stream_format::ply;
  request.ply_comments = comments.c_str();
  mt_stream_outcome outcome;
  const mt_power_map map = options.fast_power ? mt_power_map::fast : mt_power_map::standard;
  const bool replaced = out->kind == tool_output::output_kind::replaced;
  const auto writer = [&](FILE* fp) {
    request.seekable = seekable(fp);
    request.spill = open_spill(*out);
    const int status = mt_stream_mesh(options.pars, map, request, fp, &outcome);
    const int why = errno;  // the reason of a failed write, which the caller reports
    if (request.spill != nullptr) std::fclose(request.spill);
    errno = why;
    return status;
  };
  std::string error;
  if (!tool_output::write_output(out, writer, &error)) {
    if (outcome.message[0] == '\0') return failure(error);
    const std::string why = outcome.message;
    const std::string left = replaced ? "; nothing written" : "; the output is incomplete";
    if (why.rfind("binary STL", 0) == 0) return failure(why + ": write PLY (--format ply)" + left);
    return failure("the indexed mesh pass failed: " + why + left);
  }
  // Only now: a script that reads these lines may take the file as written.
  ruvidez::util::print_message("vertices %ld\n", outcome.nvertices);
  ruvidez::util::print_message("triangles %ld\n", outcome.nfaces);
  print_area(outcome.area);
  return finish(exit_done);
}

// The indexed mesh, or with --simplify the mesh simplified slab by slab as
// the pass makes it (simplify/slab_simplify.hpp); the option parser refuses
// --simplify where the simplifier is not built.
int make_mesh(const mesh_tool::mesh_options& options, mt_power_map map, mt_indexed_mesh* mesh) {
#if defined(RUVIDEZ_WITH_SIMPLIFY)
  if (options.simplify > 0.0) {
    mt_simplify_limits limits;
    limits.slab_planes = options.slab_planes;
    return mt_simplified_mesh_pass(options.pars, map, options.simplify, limits, mesh, nullptr);
  }
#endif
  return mt_indexed_mesh_pass(options.pars, map, mesh);
}

// Every format but ascii: the indexed mesh pass, then the file, then its figures.
int run_indexed(const mesh_tool::mesh_options& options, tool_output::output_file* out) {
  using mesh_tool::stl_format;
  const bool streamed = options.format == stl_format::ply || options.format == stl_format::binary;
  if (streamed && !options.normals && options.png.empty() && options.simplify == 0.0) {
    return run_streamed(options, out);
  }
  mt_indexed_mesh mesh;
  const mt_power_map map = options.fast_power ? mt_power_map::fast : mt_power_map::standard;
  if (make_mesh(options, map, &mesh) != ruvidez::kelcu_success) {
    tool_output::discard_output(out);
    const char* what = options.simplify > 0.0 ? "the simplified mesh failed: " : "the indexed mesh pass failed: ";
    return failure(std::string(what) + mesh.message + "; nothing written");
  }
  const std::string limit = format_limit(options, mesh);
  if (!limit.empty()) {
    tool_output::discard_output(out);
    return failure(limit);
  }
  const bool with_normals = options.normals && options.format != stl_format::binary;
  float* normals = with_normals ? mt_vertex_normals(mesh) : nullptr;
  if (with_normals && normals == nullptr && mesh.nvertices > 0) {
    tool_output::discard_output(out);
    return failure("out of memory for the vertex normals; nothing written");
  }
  const std::string comments = parameter_lines(options);
  mt_ply_extras extras;
  extras.comments = comments.c_str();
  extras.normals = normals;
  const auto writer = [&](FILE* fp) {
    switch (options.format) {
      case stl_format::binary: return save_stl_binary_stream(mesh, fp);
      case stl_format::obj: return save_obj_stream(mesh, normals, fp);
      case stl_format::glb: return save_glb_stream(mesh, normals, fp);
      default: return save_ply_stream(mesh, fp, extras);
    }
  };
  std::string error;
  const bool written = tool_output::write_output(out, writer, &error);
  std::free(normals);
  if (!written) return failure(error);
  // Only now: a script that reads these lines may take the file as written.
  ruvidez::util::print_message("vertices %ld\n", mesh.nvertices);
  ruvidez::util::print_message("triangles %ld\n", mesh.nfaces);
  print_area(mesh_area(mesh));
  return finish(draw(
      options, [&](const char* path) { return save_ply(mesh, path); }, ".ply"));
}

// --area-only: the area pass in the options' precision, its lines held
// until it is known whether it failed; the float area to 9 digits, the
// double pass's exact sum to 17.
int measure_area(const mesh_tool::mesh_options& options, mesh_tool::message_capture* pass_lines) {
  mesh_tool::capture_messages(pass_lines);
  bool measured;
  double area = 0.0;
  std::string why;
  if (options.in_double) {
    const mt_kernel_set& kernels = options.fast_power ? mt_fastpower_kernels() : mt_standard_kernels();
    mt_chunk_result_double result;
    measured =
        mt_grid_pass_niters(options.pars, kernels, &options.pars.fpars.niter, 1, 0, &result) == ruvidez::kelcu_success;
    if (measured) area = ruvidez::exact_double_sum_to_double(result.area);
    why = std::string("the double area pass failed: ") + result.error;
  } else {
    float single = 0.0f;
    measured = (options.fast_power ? marchingtets_area_gpu_checked_fastpower(options.pars, &single)
                                   : marchingtets_area_gpu_checked(options.pars, &single)) == ruvidez::kelcu_success;
    area = static_cast<double>(single);
    why = "the area pass failed (see its message above)";
  }
  mesh_tool::release_messages(pass_lines, !measured);
  if (!measured) return failure(why);
  if (options.in_double) {
    ruvidez::util::print_message("area %.17g\n", area);
  } else {
    print_area(area);
  }
  return finish(exit_done);
}

int run(const mesh_tool::mesh_options& options) {
  const mesh_tool::progress_bar progress(options.pars);
  mesh_tool::message_capture pass_lines;
  if (options.area_only) return measure_area(options, &pass_lines);

  tool_output::output_file out;
  std::string error;
  // The picture must not land on the mesh, nor on the lines of standard output.
  if (!options.png.empty()) {
    std::vector<tool_output::named_output> named(2);
    named[0] = {"--out", options.out};
    named[1] = {"--png", options.png};
    if (!tool_output::outputs_apart(named, nullptr, &error)) return usage_error(error);
    named.erase(named.begin());
    if (!tool_output::outputs_apart(named, "the tool's lines", &error)) return usage_error(error);
  }
  if (!tool_output::open_output(options.out, &out, &error)) return usage_error(error);
  if (out.kind == tool_output::output_kind::standard_output && !mesh_tool::send_messages_to_stderr()) {
    tool_output::discard_output(&out);
    return failure(std::string("cannot move the messages to standard error: ") + std::strerror(errno));
  }
  if (options.format != mesh_tool::stl_format::ascii) return run_indexed(options, &out);

  bagoftriangles bag;
  mesh_tool::capture_messages(&pass_lines);
  const int meshed = options.fast_power ? marchingtets_gpu_checked_fastpower(options.pars, &bag)
                                        : marchingtets_gpu_checked(options.pars, &bag);
  if (meshed != ruvidez::kelcu_success) {
    mesh_tool::release_messages(&pass_lines, true);
    tool_output::discard_output(&out);
    return failure("the mesh pass failed (see its message above); nothing written");
  }
  mesh_tool::release_messages(&pass_lines, false);

  const auto writer = [&](FILE* fp) { return save_stl_stream(bag, fp); };
  if (!tool_output::write_output(&out, writer, &error)) return failure(error);
  // Only now: a script that reads these lines may take the file as written.
  ruvidez::util::print_message("triangles %d\n", bag.triangle_count());
  print_area(mesh_area(bag));
  return finish(draw(
      options, [&](const char* path) { return save_stl_binary(bag, path); }, ".stl"));
}

// The processes of this run: one, or the ranks of the job (run_mesh_program).
tool_ranks::rank_layout the_ranks;

int run_options(const mesh_tool::mesh_options& options) {
  std::string error;
  // Before anything is meshed: a picture that cannot be written would otherwise fail after the whole pass.
  if (!options.png.empty() && !mesh_tool::check_picture_path(options.png, &error)) {
    return the_ranks.rank == 0 ? usage_error(error) : exit_usage;
  }
  if (the_ranks.size > 1 && options.simplify > 0.0) {
    return the_ranks.rank == 0 ? usage_error("--simplify runs as one process, not across the ranks of a job")
                               : exit_usage;
  }
  if (the_ranks.mpi && mesh_tool::meshes_across_ranks(options)) return mesh_tool::mesh_across_ranks(options, the_ranks);
  if (the_ranks.size > 1) {
    return the_ranks.rank == 0 ? usage_error("under mpirun with several ranks only --format binary is written")
                               : exit_usage;
  }
  return run(options);
}

}  // namespace

namespace mesh_tool {

int run_mesh_program(int argc, const char* const* argv) {
  const tool_frame::program<mesh_options> mesh = {
      tool, "out of memory; nothing written", parse_options, usage_text, run_options, true, nullptr};
  return tool_ranks::run_on_ranks(mesh, &the_ranks, argc, argv);
}

}  // namespace mesh_tool
