// cuvec4f and cumat4f: the 4-vector of 32-bit floats (x, y, z, w) and the matching
// 4x4 matrix, with their free functions, usable on host and device.
//
// cuvec4f is a plain value of 4 contiguous floats (standard layout, copied byte
// for byte to the device); cumat4f holds 16 floats `m` in column-major order,
// entry (i, j) at storage index i + 4*j. Neither allocates or fails. Sums
// are evaluated left to right. Indexing never faults: a vector index other
// than 1, 2 and 3 selects x, a matrix storage index outside 0..15 selects m[0].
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

struct cuvec4f;
struct cumat4f;
namespace detail {
template <>
struct vec_traits<cuvec4f> {
  using type = cuvec4f;
  using elem = float;
  static constexpr int n = 4;
};
template <>
struct mat_traits<cumat4f> {
  using type = cumat4f;
  using elem = float;
  using vec = cuvec4f;
  static constexpr int n = 4;
};
}  // namespace detail

struct cuvec4f {
  float x;
  float y;
  float z;
  float w;

  RUVIDEZ_HD cuvec4f() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  RUVIDEZ_HD cuvec4f(const float& vx, const float& vy, const float& vz, const float& vw) : x(vx), y(vy), z(vz), w(vw) {}

  RUVIDEZ_HD float& operator[](const int& i) { return detail::vec_component(*this, i); }
  RUVIDEZ_HD const float& operator[](const int& i) const { return detail::vec_component(*this, i); }
};

struct cumat4f {
  float m[16];

  RUVIDEZ_HD cumat4f() : m{} {}
  // The arguments are read row by row and stored column-major.
  RUVIDEZ_HD cumat4f(const float& a0, const float& a1, const float& a2, const float& a3, const float& a4,
                     const float& a5, const float& a6, const float& a7, const float& a8, const float& a9,
                     const float& a10, const float& a11, const float& a12, const float& a13, const float& a14,
                     const float& a15)
      : m{a0, a4, a8, a12, a1, a5, a9, a13, a2, a6, a10, a14, a3, a7, a11, a15} {}
  // 16 values in storage (column-major) order.
  RUVIDEZ_HD explicit cumat4f(const float* p) { detail::mat_copy_from(*this, p); }

  RUVIDEZ_HD float& operator[](const int& k) { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD const float& operator[](const int& k) const { return detail::mat_storage(*this, k); }
  RUVIDEZ_HD float& operator()(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const float& operator()(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD float& at(const int& i, const int& j) { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD const float& at(const int& i, const int& j) const { return detail::mat_entry(*this, i, j); }
  RUVIDEZ_HD float* data() { return m; }
  RUVIDEZ_HD const float* data() const { return m; }

  RUVIDEZ_HD cumat4f transpose() const { return detail::mat_transpose(*this); }
  RUVIDEZ_HD float det() { return detail::mat_det(*this); }
  RUVIDEZ_HD cumat4f inverse() { return detail::mat_inverse(*this); }
};

// The 4-vector functions take their vectors by non-constant reference (they
// do not modify them), so they take no temporaries or constant vectors.
RUVIDEZ_HD inline float cuvec4f_dot(cuvec4f& a, cuvec4f& b) { return detail::vec_dot(a, b); }

RUVIDEZ_HD inline float cuvec4f_norm(cuvec4f& a) { return detail::vec_norm(a); }

// Unit vector along a; the zero vector when the length is not > 0.
RUVIDEZ_HD inline cuvec4f cuvec4f_normalize(cuvec4f& a) { return detail::vec_normalize(a); }

// Projection of a onto the direction of b; the zero vector for a zero b.
RUVIDEZ_HD inline cuvec4f cuvec4f_proj(cuvec4f& a, cuvec4f& b) { return detail::vec_proj(a, b); }

}  // namespace ruvidez
