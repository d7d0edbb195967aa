// cuvec2f and cumat2f: the 2-vector of 32-bit floats (x, y) and the matching
// 2x2 matrix, with their free functions, usable on host and device.
//
// cuvec2f is a plain value of 2 contiguous floats (standard layout, copied byte
// for byte to the device); cumat2f holds 4 floats `m` in column-major order,
// entry (i, j) at storage index i + 2*j. Neither allocates or fails. Sums
// are evaluated left to right. Indexing never faults: a vector index other
// than 1 selects x, a matrix storage index outside 0..3 selects m[0].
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

struct cuvec2f;
struct cumat2f;
namespace detail {
template <>
struct vec_traits<cuvec2f> {
  using type = cuvec2f;
  using elem = float;
  static constexpr int n = 2;
};
template <>
struct mat_traits<cumat2f> {
  using type = cumat2f;
  using elem = float;
  using vec = cuvec2f;
  static constexpr int n = 2;
};
}  // namespace detail

struct cuvec2f {
  float x;
  float y;

  RUVIDEZ_HD cuvec2f() : x(0.0f), y(0.0f) {}
  RUVIDEZ_HD cuvec2f(const float& vx, const float& vy) : x(vx), y(vy) {}

  RUVIDEZ_HD float& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const float& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

struct cumat2f {
  float m[4];

  RUVIDEZ_HD cumat2f() : m{} {}
  // The arguments are read row by row and stored column-major.
  RUVIDEZ_HD cumat2f(const float& a0, const float& a1, const float& a2, const float& a3) : m{a0, a2, a1, a3} {}
  // 4 values in storage (column-major) order.
  RUVIDEZ_HD explicit cumat2f(const float* p) { detail::mat_copy_from(*this, p); }

  RUVIDEZ_HD float& operator[](const int& k) { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD const float& operator[](const int& k) const { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD float& operator()(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const float& operator()(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD float& at(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const float& at(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD float* data() { return m; }
  RUVIDEZ_HD const float* data() const { return m; }

  RUVIDEZ_HD cumat2f transpose() const { return detail::mat_transpose(*this); }
  RUVIDEZ_HD float det() { return detail::mat_det(*this); }
  RUVIDEZ_HD cumat2f inverse() { return detail::mat_inverse(*this); }
};

RUVIDEZ_HD inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return detail::vec_dot(a, b); }

// The scalar a.x * b.y - a.y * b.x.
RUVIDEZ_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return a.x * b.y - a.y * b.x; }

RUVIDEZ_HD inline float cuvec2f_norm(const cuvec2f& a) { return detail::vec_norm(a); }

// Unit vector along a; the zero vector when the length is not > 0.
RUVIDEZ_HD inline cuvec2f cuvec2f_normalize(const cuvec2f& a) { return detail::vec_normalize(a); }

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return detail::vec_proj(a, b); }

// Turns column vectors counter-clockwise by angle (radians): R(0,0) = cos,
// R(1,0) = sin, R(0,1) = -sin, R(1,1) = cos.
RUVIDEZ_HD inline cumat2f cumat2f_rot_from_angle(const float& angle) {
  return detail::mat2_rotation<cumat2f>(::sinf(angle), ::cosf(angle));
}

}  // namespace ruvidez
