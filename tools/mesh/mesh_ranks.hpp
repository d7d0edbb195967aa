// ruvidez_mesh across the ranks of an MPI job:
//   mpirun -np R ruvidez_mesh --format binary --out FILE [grid options]
//
// The single process's binary STL is the clean indexed mesh's faces in
// their order, which is plane by plane (indexed_mesh.hpp), so the
// ranks cut the grid's nz planes of cells into R consecutive slabs, rank r
// taking slab r: each computes its planes' faces on the whole grid's
// coordinates (never a sub-box, whose corners would round differently), so
// its triangles are the single process's, bit for bit. A rank holds a few
// planes and a block of 65536 facets (3.3 MB) at a time, never its slab's
// triangles, so its memory grows with a plane (N^2), not with its faces.
// MPI_Exscan of the ranks' counts in rank order gives each rank its first
// facet's place; each writes its facets with MPI-IO at 84 + 50 * place into
// one file, rank 0 the header with the total. A rank finds its count in one
// of two ways:
//   - one sweep over its slab, its facets going to a spill: an unnamed file
//     (O_TMPFILE) beside the ranks' file, so the disk needs room for the
//     mesh twice while the ranks copy their spills to their places;
//   - where the file system makes no unnamed file, or the spill's disk is
//     full, and for an output that is not a regular file: a counting sweep,
//     then a writing sweep that writes each plane's facets as they come.
// The sweeps give the same planes bit for bit, as every pass does; a rank
// whose writing sweep gives another count fails. The file is byte for byte
// the single process's, for any R and either way.
//
// The output follows the single process's rule (tools/common/output_file.hpp):
//   - a regular file (or a new one) appears only once complete: rank 0 opens
//     the temporary file beside the path, every rank writes into it (so on a
//     cluster the path must lie on a file system that every rank sees), and
//     rank 0 renames it onto the path only when every rank's part and every
//     write succeeded;
//   - anything else (a device, a FIFO, a symbolic link, standard output) is
//     written directly by rank 0 alone: the other ranks send it their
//     blocks, which it writes in the ranks' order, so a rank waits in its
//     writing sweep until rank 0 takes its blocks. For standard output every
//     message goes to standard error.
// Every rank must be given the same grid: rank 0 refuses a job whose ranks
// mesh different grids (exit status 2) before any work. A rank whose part fails (no memory, a failed pass) gets one
// line from rank 0 naming it and the reason, exit status 1 and no file (after the counting sweep, an output that is not
// a regular file holds what was written, zeros in place of the failed rank's facets); a killed job leaves no file at
// the path.
//
// Rank 0 prints "triangles N" and "area A": A is the exact sum of the
// triangles' float areas rounded once (math/exact_sum.hpp), so it does
// not depend on R; the single process sums the same areas in double in
// face order, which can differ from it in the last of the 9 digits.
#pragma once

#include "tools/common/process_ranks.hpp"
#include "tools/mesh/mesh_options.hpp"

namespace mesh_tool {

// True when a rank of a job runs these options across the ranks (a binary
// STL); other options run as a single process in a job of one rank, and are
// refused in a larger job.
bool meshes_across_ranks(const mesh_options& options);

// Every rank: the mesh of options into its binary STL. The exit status
// (rank 0 has printed the outcome: 0, 1 or 2 as a single process gives them).
int mesh_across_ranks(const mesh_options& options, const tool_ranks::rank_layout& layout);

}  // namespace mesh_tool
