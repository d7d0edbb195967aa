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
// Slabs are simplified on threads of their own, up to mt_simplify_slab_jobs
// at once, while the pass makes the next ones (memory: that many slabs and
// their simplifier's structures, about 150 bytes a face). The result is the
// same bits on any thread count: a slab's simplification depends on its own
// faces and locked vertices only, and the slabs are joined in order.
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

// Slabs simplified at once (fewer where the machine has fewer threads).
constexpr unsigned mt_simplify_slab_jobs = 4;

// The largest joined mesh that is simplified once more as a whole when the
// slabs missed the target (their locked borders keep faces at low ratios):
// about 600 MB of the simplifier's structures.
constexpr long mt_simplify_whole_faces = 4000000;

// What the full mesh had, beside the simplified one.
struct mt_simplify_counts {
  long full_vertices = 0;
  long full_faces = 0;
  long slabs = 0;
  long slab_faces = 0;  // the faces of the joined slabs
  bool whole = false;   // whether the joined mesh was simplified once more as a whole
};

// Meshes pars with the map and simplifies it towards ratio times its faces
// (0 < ratio <= 1), slab_planes planes of cells a slab, into *mesh (emptied
// first). When the joined slabs have more than the target's faces (by 2 %)
// and at most whole_limit (0: never), they are simplified once more as one
// mesh towards the target, the slab borders free then: the same guarantees,
// the box's boundary still kept, but the border vertices may go. Returns kelcu_success, or kelcu_failure with
// mesh->message (as mt_indexed_mesh_pass, or the simplifier's reason, or a bad ratio or slab size), or mt_cancelled
// when the progress observer stopped the pass; on failure the mesh is empty. counts may be null.
int mt_simplified_mesh_pass(const marchingtet_pars& pars, mt_power_map map, double ratio, long slab_planes,
                            long whole_limit, mt_indexed_mesh* mesh, mt_simplify_counts* counts);

}  // namespace fractallevelset
}  // namespace ruvidez
