// cuvec3 and cumat3: the 3-vector of 64-bit floats (x, y, z) and the matching
// 3x3 matrix, with their free functions, usable on host and device.
//
// cuvec3 is a plain value of 3 contiguous doubles (standard layout, copied byte
// for byte to the device); cumat3 holds 9 doubles `m` in column-major order,
// entry (i, j) at storage index i + 3*j. Neither allocates or fails. Sums
// are evaluated left to right. Indexing never faults: a vector index other
// than 1 and 2 selects x, a matrix storage index outside 0..8 selects m[0].
// The double lengths are exact to single precision only (see the _norm functions).
// The 3x3 determinant and inverse follow cumat3f line for line in double.
// The operators are those of the vector and matrix family (cuvec_family.hpp,
// cumat_family.hpp).
#pragma once

#include <cmath>

#include "math/cumat_family.hpp"
#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec3;
struct cumat3;
namespace detail {
template <>
struct vec_traits<cuvec3> {
  using type = cuvec3;
  using elem = double;
  static constexpr int n = 3;
};
template <>
struct mat_traits<cumat3> {
  using type = cumat3;
  using elem = double;
  using vec = cuvec3;
  static constexpr int n = 3;
};
}  // namespace detail

struct cuvec3 {
  double x;
  double y;
  double z;

  RUVIDEZ_HD cuvec3() : x(0.0), y(0.0), z(0.0) {}
  RUVIDEZ_HD cuvec3(const double& vx, const double& vy, const double& vz) : x(vx), y(vy), z(vz) {}

  RUVIDEZ_HD double& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const double& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

struct cumat3 {
  double m[9];

  RUVIDEZ_HD cumat3() : m{} {}
  // The arguments are read row by row and stored column-major.
  RUVIDEZ_HD cumat3(const double& a0, const double& a1, const double& a2, const double& a3, const double& a4,
                    const double& a5, const double& a6, const double& a7, const double& a8)
      : m{a0, a3, a6, a1, a4, a7, a2, a5, a8} {}
  // 9 values in storage (column-major) order.
  RUVIDEZ_HD explicit cumat3(const double* p) { detail::mat_copy_from(*this, p); }

  RUVIDEZ_HD double& operator[](const int& k) { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD const double& operator[](const int& k) const { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD double& operator()(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const double& operator()(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD double& at(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const double& at(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD double* data() { return m; }
  RUVIDEZ_HD const double* data() const { return m; }

  RUVIDEZ_HD cumat3 transpose() const { return detail::mat_transpose(*this); }
  RUVIDEZ_HD double det() { return detail::mat_det(*this); }
  RUVIDEZ_HD cumat3 inverse() { return detail::mat_inverse(*this); }
};

RUVIDEZ_HD inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) { return detail::vec_dot(a, b); }

// Right-handed: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
RUVIDEZ_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) {
  return cuvec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Exact to single precision only: the sum of squares is rounded to float, its
// root taken in float and widened (an overflow of the float range gives
// +infinity, an underflow 0).
RUVIDEZ_HD inline double cuvec3_norm(const cuvec3& a) { return detail::vec_norm(a); }

// Unit vector along a; the zero vector when the length is not > 0.
RUVIDEZ_HD inline cuvec3 cuvec3_normalize(const cuvec3& a) { return detail::vec_normalize(a); }

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b) { return detail::vec_proj(a, b); }

// The skew-symmetric matrix of v (H w = w x v), and back: the axial vector of
// the antisymmetric part of a matrix.
RUVIDEZ_HD inline cumat3 hodge_dual(const cuvec3& v) { return detail::mat3_hodge<cumat3>(v); }
RUVIDEZ_HD inline cuvec3 hodge_dual(const cumat3& a) { return detail::mat3_axial(a); }

RUVIDEZ_HD inline cumat3 cumat3_eye() { return detail::mat_eye<cumat3>(); }
RUVIDEZ_HD inline cumat3 cumat3_zeros() { return cumat3(); }

// Rotation about axis by angle radians, as the float form: the arithmetic is
// double, but the angle is rounded to float and its single-precision sine and
// cosine are widened (and the axis length is exact to single precision).
RUVIDEZ_HD inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& angle) {
  const float a = static_cast<float>(angle);
  return detail::mat3_rotation<cumat3>(cuvec3_normalize(axis), static_cast<double>(::sinf(a)),
                                       static_cast<double>(::cosf(a)));
}

}  // namespace ruvidez
