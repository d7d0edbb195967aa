// Implementation detail of the host engine: the signs of the sample planes'
// values, packed so that a row of cells learns at once which of its value
// sets can have triangles.
//
// A walk over several value sets (one per iteration count, sampling.hpp)
// meets every cell once per set, yet on most cells every set's 15 values
// have one strict sign, and such a cell has no triangle (mt_one_strict_sign).
// Each sample gets sign words instead: word g holds, for the sets 16g + t
// (t < 16), bit t when the value is < 0 and bit 16 + t when it is > 0 (a zero
// or a NaN sets neither). AND-ing a cell's 15 words leaves bit t (or 16 + t)
// set exactly when all its values of that set are < 0 (or > 0), so a row's
// cut sets come from 15 word loads per cell and group, with no float
// compared again; a walk then loads only the sets that are cut.
//
// Words lie group by group, each group's words of an array in the order of
// its values, so a row's words are contiguous. The words of the planes
// z = Z[k+1] become those of z = Z[k] with the planes' own (next_plane).
// Memory: 4 bytes per sample and group of 16 sets.
#pragma once

#include "levelset/detail/host_engine/sampling.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

constexpr int sets_a_sign_word = 16;

// Word g of each sample q0 <= q < q1 whose values are values[q * sets + t]
// (t < sets) into words[q]: what take() writes for every array of the planes.
void sign_words_of_group(const float* values, int sets, int g, long q0, long q1, unsigned* words);
void sign_words_of_group(const double* values, int sets, int g, long q0, long q1, unsigned* words);

struct plane_signs {
  long nx = 0, ny = 0;
  int sets = 1;
  int groups = 1;  // sign words a sample
  unsigned* storage = nullptr;
  unsigned* corner[2] = {nullptr, nullptr};  // as sample_planes' arrays of the same names
  unsigned* zface[2] = {nullptr, nullptr};
  unsigned* centre = nullptr;
  unsigned* yface = nullptr;
  unsigned* xface = nullptr;

  plane_signs() = default;
  plane_signs(const plane_signs&) = delete;
  plane_signs& operator=(const plane_signs&) = delete;
  ~plane_signs();

  // Room for the words of planes' samples (float or double); false when it cannot be had.
  template <class R>
  bool allocate(const sample_planes_of<R>& planes);

  // The words of what planes.evaluate(k, first, ...) has just filled.
  template <class R>
  void take(const sample_planes_of<R>& planes, bool first, int members);

  // With sample_planes::next_plane.
  void next_plane();

  // Row j of cells of the evaluated plane: bit t of cut[i] (i < nx) is set
  // when the values of set 16 * group + t of cell (i, j) do not all have one
  // strict sign.
  void cut_sets(long j, int group, unsigned* cut) const;
};

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
