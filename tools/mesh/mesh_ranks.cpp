// ruvidez_mesh across MPI ranks: the parts, their places and the one file (mesh_ranks.hpp).
#include "tools/mesh/mesh_ranks.hpp"

#include <cstdio>
#include <string>

#if defined(RUVIDEZ_WITH_MPI)
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "levelset/fast_power.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_part.hpp"
#include "math/exact_sum.hpp"
#include "tools/common/option_table.hpp"
#include "tools/common/output_file.hpp"
#include "tools/common/program_frame.hpp"
#include "tools/common/rank_collectives.hpp"
#include "tools/mesh/mesh_messages.hpp"
#include "util/defs.hpp"
#endif

namespace mesh_tool {

bool meshes_across_ranks(const mesh_options& o) { return o.format == stl_format::binary && !o.area_only; }

#if defined(RUVIDEZ_WITH_MPI)
namespace {

using namespace ruvidez::fractallevelset;
using tool_ranks::first_reason;

using tool_frame::exit_done;
using tool_frame::exit_failed;
using tool_frame::exit_usage;

int say(const std::string& message, int status) {
  return status == exit_usage ? tool_frame::usage_error("ruvidez_mesh", message)
                              : tool_frame::failure("ruvidez_mesh", message, status);
}

// Everything that decides the mesh's bytes, floats by their bits: every
// rank must mesh the same grid.
std::string grid_key(const mesh_options& o) {
  const marchingtet_pars& p = o.pars;
  char key[256];
  std::snprintf(key, sizeof key, "%d %d %d %d %a %a %a %a %a %a %a %a %d", p.nx, p.ny, p.nz, p.fpars.niter,
                static_cast<double>(p.lowercorner.x), static_cast<double>(p.lowercorner.y),
                static_cast<double>(p.lowercorner.z), static_cast<double>(p.uppercorner.x),
                static_cast<double>(p.uppercorner.y), static_cast<double>(p.uppercorner.z),
                static_cast<double>(p.fpars.level), static_cast<double>(p.fpars.bailout), o.fast_power ? 1 : 0);
  return key;
}

constexpr long facets_a_block = 1 << 16;
constexpr int tag_facets = 3;

// A rank's slab of the indexed mesh: its faces' corners, 9 floats a face, in face order.
struct mesh_slab {
  float* triangles = nullptr;
  long count = 0;
  long capacity = 0;
  bool out_of_memory = false;

  mesh_slab() = default;
  ~mesh_slab() { std::free(triangles); }
  mesh_slab(const mesh_slab&) = delete;
  mesh_slab& operator=(const mesh_slab&) = delete;
};

bool take_plane(void* context, const mt_mesh_plane& plane) {
  mesh_slab& slab = *static_cast<mesh_slab*>(context);
  if (slab.count + plane.nfaces > slab.capacity) {
    const long want = std::max(slab.count + plane.nfaces, 2 * slab.capacity);
    void* p = std::realloc(slab.triangles, static_cast<size_t>(want) * 9 * sizeof(float));
    if (p == nullptr) {
      slab.out_of_memory = true;
      return false;
    }
    slab.triangles = static_cast<float*>(p);
    slab.capacity = want;
  }
  std::copy(plane.corners, plane.corners + 9 * plane.nfaces, slab.triangles + 9 * slab.count);
  slab.count += plane.nfaces;
  return true;
}

// The rank's planes of the whole grid (the grid's own coordinates, so the
// positions are the single process's bits) into *slab: "" or why not.
std::string mesh_planes(const mesh_options& o, long k0, long k1, mesh_slab* slab) {
  mt_mesh_plane_sink sink;
  sink.context = slab;
  sink.take = take_plane;
  sink.corners = true;
  char why[200];
  const mt_power_map map = o.fast_power ? mt_power_map::fast : mt_power_map::standard;
  if (mt_indexed_mesh_planes(o.pars, map, k0, k1, sink, why) == ruvidez::kelcu_success) return "";
  if (slab->out_of_memory)
    return "out of memory for the triangles of planes " + std::to_string(k0) + " to " + std::to_string(k1 - 1);
  return why[0] != '\0' ? why : "the pass stopped";
}

// The binary STL bytes of the part's facets first ... first + n - 1.
void facet_bytes(const mesh_slab& part, long first, long n, unsigned char* bytes) {
  for (long i = 0; i < n; ++i) {
    const float* f = part.triangles + 9 * (first + i);
    triangle t;
    t.p[0] = ruvidez::cuvec3f(f[0], f[1], f[2]);
    t.p[1] = ruvidez::cuvec3f(f[3], f[4], f[5]);
    t.p[2] = ruvidez::cuvec3f(f[6], f[7], f[8]);
    stl_binary_facet(t, bytes + i * stl_binary_facet_bytes);
  }
}

long block_at(long count, long first) { return count - first < facets_a_block ? count - first : facets_a_block; }

// Writes the part's facets at facet `place` on: false on the first failed write.
bool write_facets(MPI_File file, const mesh_slab& part, long place) {
  std::vector<unsigned char> bytes(static_cast<size_t>(facets_a_block) * stl_binary_facet_bytes);
  for (long first = 0; first < part.count; first += facets_a_block) {
    const long n = block_at(part.count, first);
    facet_bytes(part, first, n, bytes.data());
    const MPI_Offset at = stl_binary_header_bytes + static_cast<MPI_Offset>(stl_binary_facet_bytes) * (place + first);
    MPI_Status status;
    if (MPI_File_write_at(file, at, bytes.data(), static_cast<int>(n * stl_binary_facet_bytes), MPI_BYTE, &status) !=
        MPI_SUCCESS) {
      return false;
    }
    int written = 0;
    MPI_Get_count(&status, MPI_BYTE, &written);
    if (written != n * stl_binary_facet_bytes) return false;
  }
  return true;
}

// A rank other than 0, for an output that is not a regular file: its facets
// to rank 0, in blocks, which rank 0 writes in the ranks' order.
void send_facets(const mesh_slab& part) {
  std::vector<unsigned char> bytes(static_cast<size_t>(facets_a_block) * stl_binary_facet_bytes);
  for (long first = 0; first < part.count; first += facets_a_block) {
    const long n = block_at(part.count, first);
    facet_bytes(part, first, n, bytes.data());
    MPI_Send(bytes.data(), static_cast<int>(n * stl_binary_facet_bytes), MPI_BYTE, 0, tag_facets, MPI_COMM_WORLD);
  }
}

// Rank 0, for an output that is not a regular file: the header, its own
// facets, then every other rank's as they arrive, in rank order, onto fp.
// It takes every block the ranks send even after a failed write.
int write_gathered(FILE* fp, const tool_ranks::rank_layout& layout, const mesh_slab& part,
                   const std::vector<long>& counts, long total) {
  unsigned char header[stl_binary_header_bytes];
  stl_binary_header(static_cast<unsigned int>(total), header);
  bool ok = std::fwrite(header, 1, sizeof header, fp) == sizeof header;
  std::vector<unsigned char> bytes(static_cast<size_t>(facets_a_block) * stl_binary_facet_bytes);
  for (int r = 0; r < layout.size; ++r) {
    for (long first = 0; first < counts[static_cast<size_t>(r)]; first += facets_a_block) {
      const long n = block_at(counts[static_cast<size_t>(r)], first);
      if (r == 0) {
        facet_bytes(part, first, n, bytes.data());
      } else {
        MPI_Recv(bytes.data(), static_cast<int>(n * stl_binary_facet_bytes), MPI_BYTE, r, tag_facets, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
      }
      const size_t length = static_cast<size_t>(n) * stl_binary_facet_bytes;
      ok = ok && std::fwrite(bytes.data(), 1, length, fp) == length;
    }
  }
  return ok && std::fflush(fp) == 0 ? ruvidez::kelcu_success : ruvidez::kelcu_failure;
}

ruvidez::exact_float_sum part_area(const mesh_slab& part) {
  ruvidez::exact_float_sum sum;
  for (long i = 0; i < part.count; ++i) {
    const float* f = part.triangles + 9 * i;
    triangle t;
    t.p[0] = ruvidez::cuvec3f(f[0], f[1], f[2]);
    t.p[1] = ruvidez::cuvec3f(f[3], f[4], f[5]);
    t.p[2] = ruvidez::cuvec3f(f[6], f[7], f[8]);
    ruvidez::exact_sum_add(sum, t.area());
  }
  return sum;
}

// Rank 0: the exact sum of every rank's areas, rounded once.
double total_area(const tool_ranks::rank_layout& layout, const ruvidez::exact_float_sum& mine) {
  unsigned char bytes[ruvidez::exact_sum_bytes];
  ruvidez::exact_sum_serialise(mine, bytes);
  std::vector<unsigned char> all(layout.rank == 0 ? static_cast<size_t>(layout.size) * ruvidez::exact_sum_bytes : 1);
  MPI_Gather(bytes, ruvidez::exact_sum_bytes, MPI_BYTE, all.data(), ruvidez::exact_sum_bytes, MPI_BYTE, 0,
             MPI_COMM_WORLD);
  ruvidez::exact_float_sum sum;
  for (int r = 0; layout.rank == 0 && r < layout.size; ++r) {
    ruvidez::exact_float_sum theirs;
    if (ruvidez::exact_sum_deserialise(all.data() + static_cast<size_t>(r) * ruvidez::exact_sum_bytes, &theirs)) {
      ruvidez::exact_sum_merge(sum, theirs);
    }
  }
  return ruvidez::exact_sum_to_double(sum);
}

}  // namespace

int mesh_across_ranks(const mesh_options& o, const tool_ranks::rank_layout& layout) {
  // Rank 0 opens the output before any work, as a single process does. A
  // regular file (or a new one) is written by every rank into its temporary
  // file; anything else by rank 0 alone (*temporary stays empty).
  tool_output::output_file out;
  std::string temporary;
  int status = exit_done;
  if (layout.rank == 0) {
    std::string error;
    if (!o.png.empty()) {
      status = say("--png draws a mesh one process wrote; under mpirun leave it out", exit_usage);
    } else if (!tool_output::open_output(o.out, &out, &error)) {
      status = say(error, exit_usage);
    } else if (out.kind == tool_output::output_kind::replaced) {
      temporary = out.temporary;
    } else if (out.kind == tool_output::output_kind::standard_output && !send_messages_to_stderr()) {
      tool_output::discard_output(&out);
      status = say("cannot move the messages to standard error", exit_failed);
    }
  }
  tool_ranks::broadcast_text(layout, &temporary);
  if (tool_ranks::share_status(layout, status) != exit_done) return layout.rank == 0 ? status : exit_done;
  const bool one_file = !temporary.empty();
  std::string grid = grid_key(o);
  const std::string mine = grid;
  tool_ranks::broadcast_text(layout, &grid);  // rank 0's grid to every rank
  if (!tool_ranks::everyone(layout, grid == mine)) {
    const std::string rank = first_reason(layout, grid == mine ? "" : "another grid");
    if (layout.rank != 0) return exit_done;
    tool_output::discard_output(&out);
    std::fprintf(stderr,
                 "ruvidez_mesh: %s was given another grid than rank 0: every rank must be given the same options\n",
                 rank.substr(0, rank.find(':')).c_str());
    return exit_usage;
  }

  tool_ranks::settle_host_threads(layout);
  tool_ranks::select_rank_device(layout);
  mesh_slab part;
  const long k0 = mt_mesh_range_start(o.pars.nz, layout.rank, layout.size);
  const long k1 = mt_mesh_range_start(o.pars.nz, layout.rank + 1, layout.size);
  const std::string failed = mesh_planes(o, k0, k1, &part);
  const bool made = failed.empty();
  const auto give_up = [&](const std::string& why) {
    if (layout.rank != 0) return exit_done;
    tool_output::discard_output(&out);
    return say(why + "; nothing written", exit_failed);
  };
  if (!tool_ranks::everyone(layout, made))
    return give_up(first_reason(layout, made ? "" : "the mesh part failed: " + failed));

  long count = part.count;
  long place = 0;
  MPI_Exscan(&count, &place, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (layout.rank == 0) place = 0;  // MPI_Exscan leaves rank 0's undefined
  std::vector<long> counts(static_cast<size_t>(layout.size));
  MPI_Allgather(&count, 1, MPI_LONG, counts.data(), 1, MPI_LONG, MPI_COMM_WORLD);
  long total = 0;
  for (const long c : counts) total += c;
  if (total > static_cast<long>(UINT_MAX)) {
    return give_up("the mesh has " + std::to_string(total) + " triangles, more than a binary STL file can count");
  }

  std::string error;
  if (one_file) {
    MPI_File file;
    const bool opened =
        MPI_File_open(MPI_COMM_WORLD, temporary.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file) == MPI_SUCCESS;
    if (!tool_ranks::everyone(layout, opened)) {
      if (opened) MPI_File_close(&file);
      return give_up(first_reason(layout, opened ? "" : "cannot open '" + temporary + "' with MPI-IO"));
    }
    bool wrote = true;
    if (layout.rank == 0) {
      unsigned char header[stl_binary_header_bytes];
      stl_binary_header(static_cast<unsigned int>(total), header);
      MPI_Status s;
      wrote = MPI_File_write_at(file, 0, header, stl_binary_header_bytes, MPI_BYTE, &s) == MPI_SUCCESS;
    }
    wrote = write_facets(file, part, place) && wrote;
    wrote = MPI_File_close(&file) == MPI_SUCCESS && wrote;
    if (!tool_ranks::everyone(layout, wrote))
      return give_up(first_reason(layout, wrote ? "" : "writing the mesh with MPI-IO failed"));
    // The ranks' bytes are in the temporary file; finishing it closes it and renames it onto the path.
    if (layout.rank == 0)
      status = tool_output::write_output(
                   &out, [](FILE*) { return ruvidez::kelcu_success; }, &error)
                   ? exit_done
                   : exit_failed;
  } else if (layout.rank == 0) {
    const auto writer = [&](FILE* fp) { return write_gathered(fp, layout, part, counts, total); };
    status = tool_output::write_output(&out, writer, &error) ? exit_done : exit_failed;
  } else {
    send_facets(part);
  }
  const double area = total_area(layout, part_area(part));
  if (layout.rank != 0) return exit_done;
  if (status != exit_done) return say(error, exit_failed);
  ruvidez::util::print_message("triangles %ld\n", total);
  ruvidez::util::print_message("area %.9g\n", area);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return say("cannot write standard output", exit_failed);
  return exit_done;
}

#else

int mesh_across_ranks(const mesh_options&, const tool_ranks::rank_layout&) {
  std::fprintf(stderr, "ruvidez_mesh: this build has no MPI\n");
  return 1;
}

#endif

}  // namespace mesh_tool
