// cuvec4 and cumat4: the 4-vector of 64-bit floats (x, y, z, w) and the matching
// 4x4 matrix, with their free functions, usable on host and device.
//
// cuvec4 is a plain value of 4 contiguous doubles (standard layout, copied byte
// for byte to the device); cumat4 holds 16 doubles `m` in column-major order,
// entry (i, j) at storage index i + 4*j. Neither allocates or fails. Sums
// are evaluated left to right. Indexing never faults: a vector index other
// than 1, 2 and 3 selects x, a matrix storage index outside 0..15 selects m[0].
// The double lengths are exact to single precision only (see the _norm functions).
// The 4x4 inverse counts a determinant within 1e-7 of 0 (absolute, tested in
// double) as singular and then gives sixteen +infinity entries.
// The operators are those of the vector and matrix family (cuvec_family.hpp,
// cumat_family.hpp).
#pragma once

#include <cmath>

#include "math/cumat_family.hpp"
#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec4;
struct cumat4;
namespace detail {
template <>
struct vec_traits<cuvec4> {
  using type = cuvec4;
  using elem = double;
  static constexpr int n = 4;
};
template <>
struct mat_traits<cumat4> {
  using type = cumat4;
  using elem = double;
  using vec = cuvec4;
  static constexpr int n = 4;
};
}  // namespace detail

struct cuvec4 {
  double x;
  double y;
  double z;
  double w;

  RUVIDEZ_HD cuvec4() : x(0.0), y(0.0), z(0.0), w(0.0) {}
  RUVIDEZ_HD cuvec4(const double& vx, const double& vy, const double& vz, const double& vw)
      : x(vx), y(vy), z(vz), w(vw) {}

  RUVIDEZ_HD double& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const double& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

struct cumat4 {
  double m[16];

  RUVIDEZ_HD cumat4() : m{} {}
  // The arguments are read row by row and stored column-major.
  RUVIDEZ_HD cumat4(const double& a0, const double& a1, const double& a2, const double& a3, const double& a4,
                    const double& a5, const double& a6, const double& a7, const double& a8, const double& a9,
                    const double& a10, const double& a11, const double& a12, const double& a13, const double& a14,
                    const double& a15)
      : m{a0, a4, a8, a12, a1, a5, a9, a13, a2, a6, a10, a14, a3, a7, a11, a15} {}
  // 16 values in storage (column-major) order.
  RUVIDEZ_HD explicit cumat4(const double* p) { detail::mat_copy_from(*this, p); }

  RUVIDEZ_HD double& operator[](const int& k) { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD const double& operator[](const int& k) const { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD double& operator()(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const double& operator()(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD double& at(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const double& at(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD double* data() { return m; }
  RUVIDEZ_HD const double* data() const { return m; }

  RUVIDEZ_HD cumat4 transpose() const { return detail::mat_transpose(*this); }
  RUVIDEZ_HD double det() { return detail::mat_det(*this); }
  RUVIDEZ_HD cumat4 inverse() { return detail::mat_inverse(*this); }
};

// The 4-vector functions take their vectors by non-constant reference (they
// do not modify them), so they take no temporaries or constant vectors.
RUVIDEZ_HD inline double cuvec4_dot(cuvec4& a, cuvec4& b) { return detail::vec_dot(a, b); }

// Exact to single precision only: the sum of squares is rounded to float, its
// root taken in float and widened (an overflow of the float range gives
// +infinity, an underflow 0).
RUVIDEZ_HD inline double cuvec4_norm(cuvec4& a) { return detail::vec_norm(a); }

// Unit vector along a; the zero vector when the length is not > 0.
RUVIDEZ_HD inline cuvec4 cuvec4_normalize(cuvec4& a) { return detail::vec_normalize(a); }

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec4 cuvec4_proj(cuvec4& a, cuvec4& b) { return detail::vec_proj(a, b); }

}  // namespace ruvidez
