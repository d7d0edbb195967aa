// The host engine's chunk pass: the exact area and triangle count of the
// cells of the planes k0 <= k < k1 (levelset/kelcufracls_chunkpass.hpp), for
// one iteration count or several at once.
//
// Several counts: each sample's orbit is followed once, to the largest
// count, and read at every count on its way (lanes.hpp); the planes hold a
// set of values per count and the cells are met once per set, each count
// with its own sums. A count's results are those of a pass of its own. A
// cell whose values have one strict sign has no triangle (load_cut_cell)
// and adds nothing; the planes' sign words (plane_signs.hpp) tell a row of
// cells at once which of their sets are cut, and only those are loaded.
//
// The planes are evaluated in increasing k as for a whole launch
// (sampling.hpp), the first plane of the chunk with its lower samples, and
// each plane's rows of cells are shared out among the pool's members. Each
// member adds its cells' triangles into its own exact sum and count, which
// are merged at the end; the progress observer hears of every plane (cells
// done of the chunk's); as the sums are exact, neither the sharing nor the
// order shows in the result. Memory: the sample planes and their sign
// words, O(nx*ny), one row of cut sets and one sum per member - nothing
// grows with the chunk's depth or the grid's nz.
#include <algorithm>
#include <atomic>
#include <new>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/banded_units.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/plane_signs.hpp"
#include "levelset/detail/host_engine/sampling.hpp"
#include "levelset/kelcufracls_chunkpass.hpp"
#include "levelset/kelcufracls_progress.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

struct alignas(64) member_sum {
  exact_float_sum area;
  long long triangles = 0;
};

// Member m's sum of set t is sums[m * sets + t].

// The cells of one evaluated plane, a few rows at a time.
struct chunk_plane_job {
  const sample_planes* planes;
  const plane_signs* signs;
  member_sum* sums;
  unsigned* cut_rows;  // member m's row of cut sets at m * nx
  int sets;
  long k;
  long rows;  // rows a unit of work
  banded_units shared;

  void operator()(int member) {
    const sample_planes& g = *planes;
    unsigned* cut = cut_rows + member * g.nx;
    mtcube cube;
    for (long u = shared.take(); u >= 0; u = shared.take()) {
      const long j1 = std::min(g.ny, (u + 1) * rows);
      for (long j = u * rows; j < j1; ++j) {
        for (int group = 0; group < signs->groups; ++group) {
          signs->cut_sets(j, group, cut);
          for (long i = 0; i < g.nx; ++i) {
            for (unsigned c = cut[i]; c != 0; c &= c - 1u) {
              const int t = group * sets_a_sign_word + __builtin_ctz(c);
              if (!g.load_cut_cell(i, j, k, cube, t)) continue;
              member_sum& s = sums[member * sets + t];
              mt_add_cell_areas(cube, s.area, s.triangles);
            }
          }
        }
      }
    }
  }
};

}  // namespace

bool chunk(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
           exact_float_sum* areas, long long* triangles) {
  if (count < 1) return false;
  sample_planes planes;
  if (!planes.allocate(pars, count)) return false;
  plane_signs signs;
  if (!signs.allocate(planes)) return false;
  const int members = std::max(1, cuda_standin::pool_size());
  unsigned* cut_rows = new (std::nothrow) unsigned[static_cast<size_t>(members) * planes.nx];
  if (cut_rows == nullptr) return false;
  member_sum* sums = new (std::nothrow) member_sum[static_cast<size_t>(members) * count];
  if (sums == nullptr) {
    delete[] cut_rows;
    return false;
  }
  main_functionpars fp = pars.fpars;
  fp.niter = niters[count - 1];
  evaluator eval = make_evaluator(fp, map);
  if (count > 1) {
    eval.params.targets = niters;
    eval.params.ntargets = count;
  }
  for (long k = k0; k < k1; ++k) {
    planes.evaluate(k, k == k0, eval, members);
    signs.take(planes, k == k0, members);
    chunk_plane_job job;
    job.planes = &planes;
    job.signs = &signs;
    job.sums = sums;
    job.cut_rows = cut_rows;
    job.sets = count;
    job.k = k;
    job.rows = std::max(1L, planes.ny / (8L * members));
    job.shared.share((planes.ny + job.rows - 1) / job.rows, members);
    on_every_worker(members, job);
    planes.next_plane();
    signs.next_plane();
    // A stop ends the walk here; the chunk pass sees it and drops the sums.
    if (!mt_report_progress((k + 1 - k0) * planes.nx * planes.ny, (k1 - k0) * planes.nx * planes.ny)) break;
  }
  for (int t = 0; t < count; ++t) {
    areas[t] = exact_float_sum();
    triangles[t] = 0;
    for (int m = 0; m < members; ++m) {
      exact_sum_merge(areas[t], sums[m * count + t].area);
      triangles[t] += sums[m * count + t].triangles;
    }
  }
  delete[] sums;
  delete[] cut_rows;
  return true;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
