// A part of the mesh pass, for meshes made by several processes: the
// triangles that the threads t0 <= t < t1 of the mesh pass's launch frame
// write, in the order they lie in its triangle buffer.
//
// The mesh pass (mesh_pass.hpp) lays its buffer out thread by
// thread: thread t's triangles follow those of threads 0 ... t-1, and thread
// t writes its cells t, t + S, t + 2S, ... (S = the frame's threads) in
// increasing order. So the buffer is not in cell order; it is the
// concatenation of the threads' parts, and the part of threads [t0, t1) is one
// stretch of it: the triangles of the cells t + m*S (t0 <= t < t1, m >= 0),
// thread by thread. Cut the frame's threads into consecutive ranges, compute
// each range's part anywhere, and the parts laid end to end in the ranges'
// order are the mesh pass's buffer bit for bit, and its binary STL file.
//
// A part costs the mesh pass's work on its threads' cells (a count sweep and
// a fill sweep, as the pass); on the host engine its memory is the sample
// planes and its own triangles; launched kernels use slots of the whole frame.
#pragma once

#include <string>

#include "levelset/grid.hpp"
#include "levelset/kernel_set.hpp"

namespace ruvidez {
namespace fractallevelset {

struct mt_mesh_part {
  float* triangles = nullptr;  // 9 floats a triangle (as a bag holds them), owned
  long count = 0;              // triangles
  std::string error;           // why the part failed (one line), or empty

  mt_mesh_part() = default;
  ~mt_mesh_part();
  mt_mesh_part(const mt_mesh_part&) = delete;
  mt_mesh_part& operator=(const mt_mesh_part&) = delete;
};

// The threads of the mesh pass's launch frame for pars (S above), or 0 when
// the pass refuses the grid (mt_launch_shape_for).
long mt_mesh_frame_threads(const marchingtet_pars& pars);

// The threads of range r of `ranges` consecutive ranges that cut the frame's
// S threads as evenly as possible: [r*S/ranges, (r+1)*S/ranges).
long mt_mesh_range_start(long threads, int r, int ranges);

// Computes the part of threads t0 <= t < t1 with the kernel set's map.
// kelcu_success with *out filled, or kelcu_failure with out->error set (and
// no triangles): the grid or its parameters refused by the mesh pass, 0 <= t0 <= t1 <= S
// violated, no memory, a GPU that cannot run the kernels, a failed kernel or
// copy. Prints nothing.
int mt_mesh_part_pass(const marchingtet_pars& pars, const mt_kernel_set& kernels, long t0, long t1, mt_mesh_part* out);

}  // namespace fractallevelset
}  // namespace ruvidez
