// cuvec3f and cumat3f: the single-precision 3-vector, coordinate type of the
// meshing core, and the matching 3x3 matrix, with their free functions.
//
// cuvec3f is a plain value of three contiguous floats x, y, z (standard layout,
// copied byte for byte to the device); cumat3f holds nine floats `m` in
// column-major order, entry (i, j) at storage index i + 3*j. Both are usable
// on host and device and never allocate or fail. Sums are evaluated left to
// right as written; device builds may fuse a multiplication with the following
// addition, host builds do not. Indexing never faults: a vector index other
// than 1 and 2 selects x, a matrix storage index outside 0..8 selects m[0].
// The operators are those of the vector and matrix family (cuvec_family.hpp,
// cumat_family.hpp).
#pragma once

#include <cmath>

#include "math/cumat_family.hpp"
#include "math/cuvec_family.hpp"
#include "util/host_device.hpp"

namespace ruvidez {

struct cuvec3f;
struct cumat3f;
namespace detail {
template <>
struct vec_traits<cuvec3f> {
  using type = cuvec3f;
  using elem = float;
  static constexpr int n = 3;
};
template <>
struct mat_traits<cumat3f> {
  using type = cumat3f;
  using elem = float;
  using vec = cuvec3f;
  static constexpr int n = 3;
};
}  // namespace detail

struct cuvec3f {
  float x;
  float y;
  float z;

  RUVIDEZ_HD cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
  RUVIDEZ_HD cuvec3f(const float& vx, const float& vy, const float& vz) : x(vx), y(vy), z(vz) {}

  RUVIDEZ_HD float& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const float& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

struct cumat3f {
  float m[9];

  RUVIDEZ_HD cumat3f() : m{} {}
  // The arguments are read row by row and stored column-major.
  RUVIDEZ_HD cumat3f(const float& a, const float& b, const float& c, const float& d, const float& e, const float& f,
                     const float& g, const float& h, const float& k)
      : m{a, d, g, b, e, h, c, f, k} {}
  // Nine floats in storage (column-major) order.
  RUVIDEZ_HD explicit cumat3f(const float* p) { detail::mat_copy_from(*this, p); }

  RUVIDEZ_HD float& operator[](const int& k) { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD const float& operator[](const int& k) const { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD float& operator()(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const float& operator()(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD float& at(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const float& at(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD float* data() { return m; }
  RUVIDEZ_HD const float* data() const { return m; }

  RUVIDEZ_HD cumat3f transpose() const { return detail::mat_transpose(*this); }
  // Rule of Sarrus, accumulated from 0.
  RUVIDEZ_HD float det() { return detail::mat_det(*this); }
  // Adjugate times 1/det; a determinant equal to 0 gives nine +infinity entries.
  RUVIDEZ_HD cumat3f inverse() { return detail::mat_inverse(*this); }
};

RUVIDEZ_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return detail::vec_dot(a, b); }

// Right-handed: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
RUVIDEZ_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) {
  return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

RUVIDEZ_HD inline float cuvec3f_norm(const cuvec3f& a) { return detail::vec_norm(a); }

// Unit vector along a; the zero vector when the length is 0 or NaN.
RUVIDEZ_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& a) { return detail::vec_normalize(a); }

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) { return detail::vec_proj(a, b); }

// The skew-symmetric matrix of v (H w = w x v), and back: the axial vector of
// the antisymmetric part of a matrix (its symmetric part does not contribute).
RUVIDEZ_HD inline cumat3f hodge_dual(const cuvec3f& v) { return detail::mat3_hodge<cumat3f>(v); }
RUVIDEZ_HD inline cuvec3f hodge_dual(const cumat3f& a) { return detail::mat3_axial(a); }

RUVIDEZ_HD inline cumat3f cumat3f_eye() { return detail::mat_eye<cumat3f>(); }
RUVIDEZ_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// Rotation about axis (normalized first; a zero axis gives the identity) by
// angle radians, with the single-precision sine and cosine. Column product
// R * v turns v by -angle in the right-hand sense about the axis, row product
// v * R by +angle.
RUVIDEZ_HD inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& angle) {
  return detail::mat3_rotation<cumat3f>(cuvec3f_normalize(axis), ::sinf(angle), ::cosf(angle));
}

}  // namespace ruvidez
