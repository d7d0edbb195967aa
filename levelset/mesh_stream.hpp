// Writing the indexed mesh (indexed_mesh.hpp) while the pass
// makes it, plane by plane, in memory that does not grow with the mesh:
// binary PLY and binary STL, byte for byte the files save_ply_stream
// (ply_file.hpp, with the same comments and no normals) and
// save_stl_binary_stream (mesh_files.hpp) write from the whole mesh.
//
// Both formats put counts before the data, and PLY puts every vertex before
// every face, so the writer walks the grid once or more (a sweep), each time
// holding only a few planes:
//   - binary STL on a seekable file: one sweep; the facet count (a fixed
//     4 bytes) is patched into the header at the end;
//   - binary STL elsewhere (a pipe, a terminal): a counting sweep, then the
//     header and a writing sweep;
//   - PLY on a seekable file: a counting sweep, then the header (whose
//     decimal counts fix where the data begin) and one sweep that writes
//     each plane's vertices and faces at their places;
//   - PLY elsewhere: a counting sweep, then the header and a sweep of the
//     vertices, then a sweep of the faces.
// Given a spill (an empty file the caller opened for reading and writing,
// best on the output's own file system), PLY anywhere and binary STL on a
// pipe take one sweep instead: each plane's bytes go to the spill as they
// come, and once the counts are known the header and the spilled bytes, in
// the file's order, are copied onto the stream. That costs a copy of the
// file and the disk room for it, not a second walk over the grid.
//
// The sweeps give the same planes bit for bit, as every pass does. The
// pass's threads format each plane's bytes (the STL facets' normals, the PLY
// face records, the faces' areas) as they finish its rows, and while they
// make the next plane a writer thread writes them, so the writing overlaps
// the pass instead of following it. The spilled bytes go into place on a
// seekable file by several threads at once, into room the writer took while
// the pass ran (detail/spill_copy.hpp).
//
// Counts and file offsets are 64-bit. Binary STL counts its facets in a
// uint32: past 2^32 - 1 facets it is refused (on a seekable file, when the
// count is passed; the caller drops the partial file). PLY's vertex numbers
// are int32, as the indexed mesh's are.
#pragma once

#include <cstdio>

#include "levelset/grid.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {

enum class mt_stream_format { ply, stl_binary };

struct mt_stream_request {
  mt_stream_format format = mt_stream_format::ply;
  const char* ply_comments = nullptr;  // comment lines of the PLY header (mt_ply_extras)
  bool seekable = false;               // fp is a regular file, written at its position, not appending
  FILE* spill = nullptr;               // an empty file to read and write, or none
};

struct mt_stream_outcome {
  long nvertices = 0;
  long nfaces = 0;
  double area = 0.0;       // the faces' float areas summed in double in face order
  int sweeps = 0;          // walks over the grid
  char message[200] = {};  // after a failure of the pass or a refusal: why; empty for a failed write
};

// Meshes pars with the map and writes the file onto fp (flushed, not
// closed). kelcu_success; or kelcu_failure with outcome->message (the pass
// failed, or binary STL cannot count the facets) or without one (a write,
// a seek or the flush failed); or mt_cancelled when the progress observer
// stopped the pass. After a failure fp holds a partial file.
int mt_stream_mesh(const marchingtet_pars& pars, mt_power_map map, const mt_stream_request& request, FILE* fp,
                   mt_stream_outcome* outcome);

}  // namespace fractallevelset
}  // namespace ruvidez
