// cuvec2 and cumat2: the 2-vector of 64-bit floats (x, y) and the matching
// 2x2 matrix, with their free functions, usable on host and device.
//
// cuvec2 is a plain value of 2 contiguous doubles (standard layout, copied byte
// for byte to the device); cumat2 holds 4 doubles `m` in column-major order,
// entry (i, j) at storage index i + 2*j. Neither allocates or fails. Sums
// are evaluated left to right. Indexing never faults: a vector index other
// than 1 selects x, a matrix storage index outside 0..3 selects m[0].
// The double lengths are exact to single precision only (see the _norm functions).
// The 2x2 inverse divides by the determinant; a determinant equal to 0 gives
// four +infinity entries.
// The operators are those of the vector and matrix family (cuvec_family.hpp,
// cumat_family.hpp).
#pragma once

#include <cmath>

#include "math/cumat_family.hpp"
#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec2;
struct cumat2;
namespace detail {
template <>
struct vec_traits<cuvec2> {
  using type = cuvec2;
  using elem = double;
  static constexpr int n = 2;
};
template <>
struct mat_traits<cumat2> {
  using type = cumat2;
  using elem = double;
  using vec = cuvec2;
  static constexpr int n = 2;
};
}  // namespace detail

struct cuvec2 {
  double x;
  double y;

  RUVIDEZ_HD cuvec2() : x(0.0), y(0.0) {}
  RUVIDEZ_HD cuvec2(const double& vx, const double& vy) : x(vx), y(vy) {}

  RUVIDEZ_HD double& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const double& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

struct cumat2 {
  double m[4];

  RUVIDEZ_HD cumat2() : m{} {}
  // The arguments are read row by row and stored column-major.
  RUVIDEZ_HD cumat2(const double& a0, const double& a1, const double& a2, const double& a3) : m{a0, a2, a1, a3} {}
  // 4 values in storage (column-major) order.
  RUVIDEZ_HD explicit cumat2(const double* p) { detail::mat_copy_from(*this, p); }

  RUVIDEZ_HD double& operator[](const int& k) { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD const double& operator[](const int& k) const { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD double& operator()(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const double& operator()(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD double& at(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const double& at(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD double* data() { return m; }
  RUVIDEZ_HD const double* data() const { return m; }

  RUVIDEZ_HD cumat2 transpose() const { return detail::mat_transpose(*this); }
  RUVIDEZ_HD double det() { return detail::mat_det(*this); }
  RUVIDEZ_HD cumat2 inverse() { return detail::mat_inverse(*this); }
};

RUVIDEZ_HD inline double cuvec2_dot(const cuvec2& a, const cuvec2& b) { return detail::vec_dot(a, b); }

// The scalar a.x * b.y - a.y * b.x.
RUVIDEZ_HD inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) { return a.x * b.y - a.y * b.x; }

// Exact to single precision only: the sum of squares is rounded to float, its
// root taken in float and widened (an overflow of the float range gives
// +infinity, an underflow 0).
RUVIDEZ_HD inline double cuvec2_norm(const cuvec2& a) { return detail::vec_norm(a); }

// Unit vector along a; the zero vector when the length is not > 0.
RUVIDEZ_HD inline cuvec2 cuvec2_normalize(const cuvec2& a) { return detail::vec_normalize(a); }

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b) { return detail::vec_proj(a, b); }

// As cumat2f_rot_from_angle: the angle is rounded to float and its
// single-precision sine and cosine are widened.
RUVIDEZ_HD inline cumat2 cumat2_rot_from_angle(const double& angle) {
  const float a = static_cast<float>(angle);
  return detail::mat2_rotation<cumat2>(static_cast<double>(::sinf(a)), static_cast<double>(::cosf(a)));
}

}  // namespace ruvidez
