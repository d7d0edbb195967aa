// ruvidez_mesh across MPI ranks: the parts, their places and the one file (mesh_ranks.hpp).
#include "tools/mesh/mesh_ranks.hpp"

#include <cstdio>
#include <string>

#if defined(RUVIDEZ_WITH_MPI)
#include <mpi.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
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

// Splits one mesh over the ranks of an MPI job and reports one outcome from rank 0. Rank 0 settles
// the output first and shares the result; the ranks then agree on the grid, mesh their thread
// ranges, exchange facet counts, and either write side by side through MPI-IO or send their facets
// to rank 0. The areas are gathered last. Most steps are collective calls on MPI_COMM_WORLD, so
// the ranks must reach them in the same order: a local failure is kept in a flag and agreed on
// before anyone leaves. Without MPI only a refusal is built.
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
  // %a writes a float exactly in hexadecimal, so values that differ in the last bit give different
  // strings, as do 0 and -0; a rounded decimal could hide such a difference.
  std::snprintf(key, sizeof key, "%d %d %d %d %a %a %a %a %a %a %a %a %d", p.nx, p.ny, p.nz, p.fpars.niter,
                static_cast<double>(p.lowercorner.x), static_cast<double>(p.lowercorner.y),
                static_cast<double>(p.lowercorner.z), static_cast<double>(p.uppercorner.x),
                static_cast<double>(p.uppercorner.y), static_cast<double>(p.uppercorner.z),
                static_cast<double>(p.fpars.level), static_cast<double>(p.fpars.bailout), o.fast_power ? 1 : 0);
  return key;
}

// 65536 facets of 50 bytes make 3,276,800 bytes a block, which bounds the buffers and stays far
// inside the int that MPI takes as a count.
constexpr long facets_a_block = 1 << 16;
constexpr int tag_facets = 3;

// The counting sweep's sink: the rank's faces, plane by plane.
bool count_plane(void* context, const mt_mesh_plane& plane) {
  *static_cast<long*>(context) += plane.nfaces;
  return true;
}

// Where a rank's facets go, a block of them at a time.
enum class facets_to {
  mpi_file,  // its place in the ranks' one file (MPI-IO)
  stream,    // rank 0's stream, after the header (a device, a FIFO, a link, standard output)
  rank_0,    // rank 0, which writes them onto its stream in the ranks' order
  spill,     // the rank's spill, to be copied to its place once the places are known
};

// The writing sweep's sink: each plane's faces, as binary STL facets, into a
// block that goes out whenever it is full, so a rank holds one block and one
// plane, never its slab. The blocks are facets_a_block facets but the last,
// as rank 0 cuts the counts when it takes them from the other ranks.
struct facet_writer {
  facets_to to = facets_to::mpi_file;
  MPI_File file = MPI_FILE_NULL;  // mpi_file
  FILE* fp = nullptr;             // stream, spill
  long place = 0;                 // the rank's first facet in the file
  long counted = LONG_MAX;        // the counting sweep's faces: the most this sweep may write (spill: no limit)
  long given = 0;                 // facets out of the blocks so far
  long filled = 0;                // facets in the block
  std::vector<unsigned char> block =
      std::vector<unsigned char>(static_cast<size_t>(facets_a_block) * stl_binary_facet_bytes);
  ruvidez::exact_float_sum area;
  bool wrote = true;      // every write so far succeeded
  bool too_many = false;  // the sweep gave more faces than the counting sweep
};

bool send_block(facet_writer& w) {
  const long n = w.filled;
  const size_t length = static_cast<size_t>(n) * stl_binary_facet_bytes;
  if (n == 0) return w.wrote;
  if (w.to == facets_to::rank_0) {
    MPI_Send(w.block.data(), static_cast<int>(length), MPI_BYTE, 0, tag_facets, MPI_COMM_WORLD);
  } else if (w.to == facets_to::stream || w.to == facets_to::spill) {
    w.wrote = w.wrote && std::fwrite(w.block.data(), 1, length, w.fp) == length;
  } else {
    const MPI_Offset at =
        stl_binary_header_bytes + static_cast<MPI_Offset>(stl_binary_facet_bytes) * (w.place + w.given);
    MPI_Status status;
    int written = 0;
    w.wrote =
        w.wrote &&
        MPI_File_write_at(w.file, at, w.block.data(), static_cast<int>(length), MPI_BYTE, &status) == MPI_SUCCESS &&
        MPI_Get_count(&status, MPI_BYTE, &written) == MPI_SUCCESS && written == static_cast<int>(length);
  }
  w.given += n;
  w.filled = 0;
  return w.wrote;
}

bool write_plane(void* context, const mt_mesh_plane& plane) {
  facet_writer& w = *static_cast<facet_writer*>(context);
  for (long i = 0; i < plane.nfaces; ++i) {
    if (w.given + w.filled == w.counted) {
      w.too_many = true;
      return false;
    }
    const float* f = plane.corners + 9 * i;
    triangle t;
    t.p[0] = ruvidez::cuvec3f(f[0], f[1], f[2]);
    t.p[1] = ruvidez::cuvec3f(f[3], f[4], f[5]);
    t.p[2] = ruvidez::cuvec3f(f[6], f[7], f[8]);
    ruvidez::exact_sum_add(w.area, t.area());
    stl_binary_facet(t, w.block.data() + w.filled * stl_binary_facet_bytes);
    if (++w.filled == facets_a_block && !send_block(w)) return false;
  }
  return true;
}

// The rank's planes k0 .. k1 - 1 of the whole grid (its own coordinates, so
// the positions are the single process's bits) through sink: "" or why not.
std::string sweep_planes(const mesh_options& o, long k0, long k1, const mt_mesh_plane_sink& sink) {
  char why[200];
  const mt_power_map map = o.fast_power ? mt_power_map::fast : mt_power_map::standard;
  if (mt_indexed_mesh_planes(o.pars, map, k0, k1, sink, why) == ruvidez::kelcu_success) return "";
  return why[0] != '\0' ? why : "the pass stopped";
}

// The counting sweep: the faces of planes k0 .. k1 - 1 into *faces.
std::string count_planes(const mesh_options& o, long k0, long k1, long* faces) {
  mt_mesh_plane_sink sink;
  sink.context = faces;
  sink.take = count_plane;
  return sweep_planes(o, k0, k1, sink);
}

// The writing sweep: the planes' facets through w, then the last block.
// Whatever happens, a rank sending to rank 0 sends as many facets as it
// counted (zeros after a failure, which the job then reports), since rank 0
// waits for them: "" or why the sweep failed (a failed write leaves
// w->wrote false instead).
std::string write_planes(const mesh_options& o, long k0, long k1, facet_writer* w) {
  mt_mesh_plane_sink sink;
  sink.context = w;
  sink.take = write_plane;
  sink.corners = true;
  std::string failed = sweep_planes(o, k0, k1, sink);
  if (w->too_many)
    failed = "planes " + std::to_string(k0) + " to " + std::to_string(k1 - 1) +
             " gave more triangles than they did when counted";
  if (failed.empty() && w->to != facets_to::spill && w->given + w->filled != w->counted) {
    failed = "planes " + std::to_string(k0) + " to " + std::to_string(k1 - 1) +
             " gave fewer triangles than they did when counted";
  }
  if (!w->wrote && failed == "the pass stopped") failed = "";
  if (w->to == facets_to::rank_0) {
    while (w->given + w->filled < w->counted) {
      std::fill_n(w->block.data() + w->filled * stl_binary_facet_bytes, stl_binary_facet_bytes, 0);
      if (++w->filled == facets_a_block) send_block(*w);
    }
  }
  send_block(*w);
  return failed;
}

// An unnamed file (O_TMPFILE: whatever ends the job, nothing is left
// behind) beside the ranks' temporary file, on its file system, for a rank
// to spill its facets into; null where the file system cannot make one.
FILE* open_spill(const std::string& temporary) {
  const size_t slash = temporary.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : temporary.substr(0, slash);
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, "w+b");
  if (fp == nullptr) close(fd);
  return fp;
}

// The spilled facets, count of them, copied to their place in the ranks'
// file a block at a time from the last, the spill cut short behind each,
// so the ranks' spills and file together need the disk room of the mesh and
// a block a rank: false on a failed read, cut or write.
bool copy_spill(FILE* spill, long count, facet_writer* w) {
  w->to = facets_to::mpi_file;
  w->filled = 0;
  if (std::fflush(spill) != 0) return false;
  const int fd = fileno(spill);
  for (long rest = count; rest > 0;) {
    const long n = rest < facets_a_block ? rest : facets_a_block;
    const long first = rest - n;
    const off_t at = static_cast<off_t>(first) * stl_binary_facet_bytes;
    const size_t length = static_cast<size_t>(n) * stl_binary_facet_bytes;
    if (pread(fd, w->block.data(), length, at) != static_cast<ssize_t>(length)) return false;
    w->given = first;
    w->filled = n;
    if (!send_block(*w) || ftruncate(fd, at) != 0) return false;
    rest = first;
  }
  return true;
}

// Rank 0: every other rank's blocks as they arrive, in rank order, onto fp
// while *ok (with fp null, only taken, so that no rank waits for ever).
void take_blocks(FILE* fp, const tool_ranks::rank_layout& layout, const std::vector<long>& counts,
                 std::vector<unsigned char>* block, bool* ok) {
  for (int r = 1; r < layout.size; ++r) {
    for (long first = 0; first < counts[static_cast<size_t>(r)]; first += facets_a_block) {
      const long rest = counts[static_cast<size_t>(r)] - first;
      const long n = rest < facets_a_block ? rest : facets_a_block;
      MPI_Recv(block->data(), static_cast<int>(n * stl_binary_facet_bytes), MPI_BYTE, r, tag_facets, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      const size_t length = static_cast<size_t>(n) * stl_binary_facet_bytes;
      *ok = *ok && fp != nullptr && std::fwrite(block->data(), 1, length, fp) == length;
    }
  }
}

// Rank 0, for an output that is not a regular file: the header, its own
// facets as its writing sweep makes them, then every other rank's, onto fp.
// It takes every block the ranks send even after a failed write or sweep.
// *failed: why its own sweep failed, or "".
int write_gathered(FILE* fp, const mesh_options& o, const tool_ranks::rank_layout& layout, long k1,
                   const std::vector<long>& counts, long total, facet_writer* w, std::string* failed) {
  unsigned char header[stl_binary_header_bytes];
  stl_binary_header(static_cast<unsigned int>(total), header);
  w->fp = fp;
  w->wrote = std::fwrite(header, 1, sizeof header, fp) == sizeof header;
  *failed = write_planes(o, 0, k1, w);
  bool ok = w->wrote;
  take_blocks(fp, layout, counts, &w->block, &ok);
  return ok && std::fflush(fp) == 0 ? ruvidez::kelcu_success : ruvidez::kelcu_failure;
}

// Rank 0: the exact sum of every rank's areas, rounded once.
double total_area(const tool_ranks::rank_layout& layout, const ruvidez::exact_float_sum& mine) {
  unsigned char bytes[ruvidez::exact_sum_bytes];
  ruvidez::exact_sum_serialise(mine, bytes);
  std::vector<unsigned char> all(layout.rank == 0 ? static_cast<size_t>(layout.size) * ruvidez::exact_sum_bytes : 1);
  MPI_Gather(bytes, ruvidez::exact_sum_bytes, MPI_BYTE, all.data(), ruvidez::exact_sum_bytes, MPI_BYTE, 0,
             MPI_COMM_WORLD);
  ruvidez::exact_float_sum sum;
  // Ranks other than 0 skip the loop and return the value of an empty sum, which their caller does
  // not use.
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
  const long k0 = mt_mesh_range_start(o.pars.nz, layout.rank, layout.size);
  const long k1 = mt_mesh_range_start(o.pars.nz, layout.rank + 1, layout.size);
  // A rank writing into the ranks' file spills its facets in one sweep where
  // it can; without a spill, or when the spill's disk is full, it counts
  // them in a first sweep and writes them in a second.
  std::unique_ptr<FILE, int (*)(FILE*)> spill(one_file ? open_spill(temporary) : nullptr, &std::fclose);
  facet_writer w;
  long count = 0;
  std::string failed;
  if (spill != nullptr) {
    w.to = facets_to::spill;
    w.fp = spill.get();
    failed = write_planes(o, k0, k1, &w);
    count = w.given;
    w.wrote = std::fflush(spill.get()) == 0 && w.wrote;
    if (failed.empty() && !w.wrote) {
      spill.reset();
      w = facet_writer{};
    }
  }
  if (spill == nullptr && failed.empty()) failed = count_planes(o, k0, k1, &count);
  const bool made = failed.empty();
  const auto give_up = [&](const std::string& why) {
    if (layout.rank != 0) return exit_done;
    tool_output::discard_output(&out);
    return say(why + "; nothing written", exit_failed);
  };
  if (!tool_ranks::everyone(layout, made))
    return give_up(first_reason(layout, made ? "" : "the mesh part failed: " + failed));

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

  w.place = place;
  w.counted = count;
  std::string swept;  // why this rank's writing sweep failed, or ""
  std::string error;
  if (one_file) {
    const bool opened =
        MPI_File_open(MPI_COMM_WORLD, temporary.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &w.file) == MPI_SUCCESS;
    if (!tool_ranks::everyone(layout, opened)) {
      if (opened) MPI_File_close(&w.file);
      return give_up(first_reason(layout, opened ? "" : "cannot open '" + temporary + "' with MPI-IO"));
    }
    if (layout.rank == 0) {
      unsigned char header[stl_binary_header_bytes];
      stl_binary_header(static_cast<unsigned int>(total), header);
      MPI_Status s;
      w.wrote = MPI_File_write_at(w.file, 0, header, stl_binary_header_bytes, MPI_BYTE, &s) == MPI_SUCCESS;
    }
    if (spill == nullptr) {
      swept = write_planes(o, k0, k1, &w);
    } else if (!copy_spill(spill.get(), count, &w)) {
      w.wrote = false;
    }
    const bool wrote = MPI_File_close(&w.file) == MPI_SUCCESS && w.wrote;
    if (!tool_ranks::everyone(layout, swept.empty()))
      return give_up(first_reason(layout, swept.empty() ? "" : "the mesh part failed: " + swept));
    if (!tool_ranks::everyone(layout, wrote))
      return give_up(first_reason(layout, wrote ? "" : "writing the mesh with MPI-IO failed"));
    // The ranks' bytes are in the temporary file; finishing it closes it and renames it onto the path.
    if (layout.rank == 0)
      status = tool_output::write_output(
                   &out, [](FILE*) { return ruvidez::kelcu_success; }, &error)
                   ? exit_done
                   : exit_failed;
  } else {
    if (layout.rank == 0) {
      w.to = facets_to::stream;
      bool gathered = false;
      const auto writer = [&](FILE* fp) {
        gathered = true;
        return write_gathered(fp, o, layout, k1, counts, total, &w, &swept);
      };
      status = tool_output::write_output(&out, writer, &error) ? exit_done : exit_failed;
      bool ignored = false;
      if (!gathered) take_blocks(nullptr, layout, counts, &w.block, &ignored);  // the stream never opened
    } else {
      w.to = facets_to::rank_0;
      swept = write_planes(o, k0, k1, &w);
    }
    // Rank 0 has written what it was sent; a rank whose sweep failed sent zeros in place of its facets.
    if (!tool_ranks::everyone(layout, swept.empty())) {
      const std::string why = first_reason(layout, swept.empty() ? "" : "the mesh part failed: " + swept);
      return layout.rank == 0 ? say(why + "; the output is incomplete", exit_failed) : exit_done;
    }
  }
  const double area = total_area(layout, w.area);
  if (layout.rank != 0) return exit_done;
  if (status != exit_done) return say(error, exit_failed);
  ruvidez::util::print_message("triangles %ld\n", total);
  ruvidez::util::print_message("area %.9g\n", area);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return say("cannot write standard output", exit_failed);
  return exit_done;
}

#else

// Stands in where MPI is not built in, so that callers link either way; the literal 1 is used
// because the exit names come in only with the MPI branch.
int mesh_across_ranks(const mesh_options&, const tool_ranks::rank_layout&) {
  std::fprintf(stderr, "ruvidez_mesh: this build has no MPI\n");
  return 1;
}

#endif

}  // namespace mesh_tool
