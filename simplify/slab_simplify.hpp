// The indexed mesh simplified slab by slab as the pass makes it, so the
// full mesh is never held: only a few slabs of it (a fixed number of planes
// of cells, so memory grows as N^2 with the grid) and the simplified mesh.
//
// The pass hands over its planes (mt_indexed_mesh_planes); once a slab's
// planes are in, and the first plane of the next slab has named the
// vertices it shares with it, the slab is simplified (simplify.hpp) with
// those vertices locked, and with the ones it shares with the slab before
// (already written, so already fixed). The vertices on a border between two
// slabs therefore stay where the full mesh has them, bit for bit, with the
// same edges between them, and the slabs join into one closed, oriented
// 2-manifold wherever the full mesh is one. The faces of a plane name
// vertices of that plane and of the plane below only, which is checked.
//
// A slab ends at the first plane where its faces reach a face budget, or
// after a number of planes, whichever comes first: both are counted from
// the mesh alone, so the slabs, and with them the result's bytes, are the
// same on any machine and thread count, and a slab's memory stays bounded
// whatever the grid (down to one plane of cells, which grows as N^2).
//
// Slabs are simplified on threads of their own while the pass makes the
// next ones: at most a given number at once, and no more than an estimate
// of their simplifier's memory (bytes a face, measured) allows, though one
// always runs. These limits decide only how many run at once, never what a
// slab holds: the result is the same bits whatever they are, since a slab's
// simplification depends on its own faces and locked vertices only, and the
// slabs are joined in order.
#pragma once

#include "levelset/grid.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/power_map.hpp"

namespace ruvidez {
namespace fractallevelset {

// The planes of cells in one slab, unless the caller says otherwise. More
// planes leave fewer locked vertices (the share of faces at slab borders
// falls) for more memory.
constexpr long mt_simplify_slab_planes = 64;

// A slab ends at the first plane where its faces reach this many: about
// 200 MB of the simplifier's structures (mt_simplify_bytes_a_face), so four
// fit in mt_simplify_memory_bytes. A plane of a 256^3 grid has 50,000 faces
// on average at niter 32, so a slab spans about twenty planes there and its
// borders keep a small share of the faces; a handful at 512^3, and one to
// three at 1024^3, at the cost of more locked border vertices.
constexpr long mt_simplify_slab_faces = 1000000;

// Slabs simplified at once at most (fewer where the machine has fewer threads).
constexpr unsigned mt_simplify_slab_jobs = 4;

// The simplifier's peak memory a face of its input, measured on the
// fractal (a slab's input arrays, OpenMesh's mesh, quadrics and heap, and
// the simplified copy), with some room: what a slab in flight is taken to
// cost.
constexpr long mt_simplify_bytes_a_face = 200;

// The estimated memory of the slabs in flight that is not exceeded (but for
// one slab, which always runs): about four slabs of mt_simplify_slab_faces.
constexpr long mt_simplify_memory_bytes = 1L << 30;

// The largest joined mesh that is simplified once more as a whole when the
// slabs missed the target (their locked borders keep faces at low ratios):
// about 800 MB of the simplifier's structures, within the same budget as
// the slabs (which are done by then). A fixed count, not a share of the
// memory, so that the result does not depend on the machine.
constexpr long mt_simplify_whole_faces = 4000000;

// How the mesh is cut into slabs (which decides the result) and how many run
// at once (which does not).
struct mt_simplify_limits {
  long slab_planes = mt_simplify_slab_planes;  // a slab's planes at most
  long slab_faces = mt_simplify_slab_faces;    // a slab ends at the plane where its faces reach this
  long whole_faces = mt_simplify_whole_faces;  // the joined mesh simplified once more up to this many faces (0: never)
  unsigned jobs = mt_simplify_slab_jobs;       // slabs at once at most (1: one after another, on the calling thread)
  long memory_bytes = mt_simplify_memory_bytes;  // estimated memory of the slabs in flight at most
};

// What the full mesh had, beside the simplified one.
struct mt_simplify_counts {
  long full_vertices = 0;
  long full_faces = 0;
  long slabs = 0;
  long largest_slab = 0;  // the most faces a slab had before it was simplified
  long slab_faces = 0;    // the faces of the joined slabs
  bool whole = false;     // whether the joined mesh was simplified once more as a whole
};

// Meshes pars with the map and simplifies it towards ratio times its faces
// (0 < ratio <= 1), slab by slab as limits cut it, into *mesh (emptied
// first). When the joined slabs have more than the target's faces (by 2 %)
// and at most limits.whole_faces, they are simplified once more as one
// mesh towards the target, the slab borders free then: the same guarantees,
// the box's boundary still kept, but the border vertices may go. Returns
// kelcu_success, or kelcu_failure with mesh->message (as
// mt_indexed_mesh_pass, or the simplifier's reason, or a bad ratio or
// limit), or mt_cancelled when the progress observer stopped the pass; on
// failure the mesh is empty. counts may be null.
int mt_simplified_mesh_pass(const marchingtet_pars& pars, mt_power_map map, double ratio,
                            const mt_simplify_limits& limits, mt_indexed_mesh* mesh, mt_simplify_counts* counts);

}  // namespace fractallevelset
}  // namespace ruvidez
