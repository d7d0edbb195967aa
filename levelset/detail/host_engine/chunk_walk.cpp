// The host engine's chunk pass: the exact area, triangle count and cut-cell
// count of the cells of the planes k0 <= k < k1 (levelset/chunk_pass.hpp), for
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
// A sink of the plane walk (plane_walk.hpp) over the chunk's planes, the
// first evaluated with its lower samples; each plane's sign words are taken
// as it begins, and its rows of cells are shared out among the pool's members. Each
// member adds its cells' triangles into its own exact sum and counts, which
// are merged at the end; the progress observer hears of every plane (cells
// done of the chunk's); as the sums are exact, neither the sharing nor the
// order shows in the result. Memory: the sample planes and their sign
// words, O(nx*ny), one row of cut sets and one sum per member - nothing
// grows with the chunk's depth or the grid's nz.
//
// Double precision (chunk_double): the same sink over double samples
// (sampling.hpp), a walk per iteration count, as the double lanes read an
// orbit at one count; the areas go into exact double sums. Where the active
// instruction set has no double lanes it declines, and the kernels run.
#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

#include "levelset/chunk_pass.hpp"
#include "levelset/detail/host_engine/area_batch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/detail/host_engine/plane_signs.hpp"
#include "levelset/detail/host_engine/plane_walk.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {
namespace {

template <class Sum>
struct alignas(64) member_sum {
  Sum area;  // double areas (float ones go into the member's bins)
  mt_chunk_counts counts;
};

// A member's float triangles: its queue and its exact bins, one per set.
struct member_bins {
  area_batch batch;
  exact_float_bins* bins;  // the member's bins of set t at bins[t]
};

// The cells of each evaluated plane, a few rows a unit: samples of scalar
// R, areas into sums of type Sum.
template <class R, class Sum>
struct chunk_sink {
  const sample_planes_of<R>* planes;
  plane_signs* signs;
  member_sum<Sum>* sums;  // member m's sum of set t at m * sets + t
  unsigned* cut_rows;     // member m's row of cut sets at m * nx
  member_bins* floats;    // member m's queue and bins of float areas at m (float samples only)
  int sets;
  int members;
  long rows = 1;  // rows a unit

  bool wants(long) const { return true; }

  long begin_plane(long, bool first) {
    if (!first) signs->next_plane();
    signs->take(*planes, first, members);
    return cut_into_units(planes->ny, members, &rows);
  }

  void unit(long k, long u, int member) {
    const sample_planes_of<R>& g = *planes;
    unsigned* cut = cut_rows + member * g.nx;
    mtcube_of<R> cube;
    const long j1 = std::min(g.ny, (u + 1) * rows);
    for (long j = u * rows; j < j1; ++j) {
      for (int group = 0; group < signs->groups; ++group) {
        signs->cut_sets(j, group, cut);
        for (long i = 0; i < g.nx; ++i) {
          for (unsigned c = cut[i]; c != 0; c &= c - 1u) {
            const int t = group * sets_a_sign_word + __builtin_ctz(c);
            if (!g.load_cut_cell(i, j, k, cube, t)) continue;
            member_sum<Sum>& s = sums[member * sets + t];
            if constexpr (std::is_same<R, float>::value) {
              add_cell_areas(cube, t, floats[member].batch, floats[member].bins, s.counts);
            } else {
              mt_add_cell_areas(cube, s.area, s.counts);
            }
          }
        }
      }
    }
  }

  bool end_plane(long) { return true; }
};

// The walk of `eval` over the chunk, `count` value sets, into areas[t] and counts[t].
template <class R, class Sum>
bool walk_chunk(const marchingtet_pars& pars, const evaluator_of<R>& eval, int count, long k0, long k1, Sum* areas,
                mt_chunk_counts* counts) {
  plane_walk_of<R> w;
  if (!start_walk(&w, pars, eval, k0, k1, count)) return false;
  plane_signs signs;
  if (!signs.allocate(w.planes)) return false;
  std::unique_ptr<unsigned[]> cut_rows(new (std::nothrow) unsigned[static_cast<size_t>(w.members * w.planes.nx)]);
  std::unique_ptr<member_sum<Sum>[]> sums(new (std::nothrow) member_sum<Sum>[static_cast<size_t>(w.members) * count]);
  constexpr bool float_areas = std::is_same<R, float>::value;
  std::unique_ptr<member_bins[]> floats;
  std::unique_ptr<exact_float_bins[]> bins;
  if (float_areas) {
    floats.reset(new (std::nothrow) member_bins[static_cast<size_t>(w.members)]);
    bins.reset(new (std::nothrow) exact_float_bins[static_cast<size_t>(w.members) * count]);
    if (floats == nullptr || bins == nullptr) return false;
    for (int m = 0; m < w.members; ++m) floats[m].bins = bins.get() + m * count;
  }
  if (cut_rows == nullptr || sums == nullptr) return false;
  chunk_sink<R, Sum> sink{&w.planes, &signs, sums.get(), cut_rows.get(), floats.get(), count, w.members};
  walk_planes(&w, &sink, k0);
  if constexpr (float_areas) {
    for (int m = 0; m < w.members; ++m) {
      flush_areas(floats[m].batch, floats[m].bins);
      for (int t = 0; t < count; ++t) sums[m * count + t].area = exact_bins_sum(floats[m].bins[t]);
    }
  }
  for (int t = 0; t < count; ++t) {
    areas[t] = Sum();
    counts[t] = mt_chunk_counts();
    for (int m = 0; m < w.members; ++m) {
      const member_sum<Sum>& s = sums.get()[m * count + t];
      mt_exact_merge(areas[t], s.area);
      counts[t].triangles += s.counts.triangles;
      counts[t].cut_cells += s.counts.cut_cells;
    }
  }
  return true;
}

}  // namespace

bool chunk(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
           exact_float_sum* areas, mt_chunk_counts* counts) {
  if (count < 1) return false;
  main_functionpars fp = pars.fpars;
  fp.niter = niters[count - 1];
  evaluator eval = make_evaluator(fp, map);
  if (count > 1) {
    eval.params.targets = niters;
    eval.params.ntargets = count;
  }
  return walk_chunk<float>(pars, eval, count, k0, k1, areas, counts);
}

bool chunk_double(mt_power_map map, const marchingtet_pars& pars, const int* niters, int count, long k0, long k1,
                  exact_double_sum* areas, mt_chunk_counts* counts) {
  if (count < 1 || !have_double_lanes()) return false;
  for (int t = 0; t < count; ++t) {
    const double_evaluator eval = {
        {niters[t], static_cast<double>(pars.fpars.level), static_cast<double>(pars.fpars.bailout)}, map};
    if (!walk_chunk<double>(pars, eval, 1, k0, k1, areas + t, counts + t)) return false;
  }
  return true;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
