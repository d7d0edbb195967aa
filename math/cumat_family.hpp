// The shared pattern of the matrix family (cumat2, cumat2f, cumat3, cumat3f,
// cumat4, cumat4f): element access, entry-wise operators, products with
// matrices and vectors, transpose, determinants and inverses, written once for
// every element type and size. An implementation detail of the cuvecN headers;
// include the header of the type you use instead.
//
// A matrix holds its N*N entries in one public array `m`, column-major: entry
// (i, j), row i and column j, lives at storage index i + N*j. A type joins the
// family by specialising detail::mat_traits (element type, size, vector
// partner, itself as `type`) before it is defined. Index lookups never fault:
// a storage index outside 0 .. N*N-1 selects storage element 0, and (i, j)
// is looked up as the storage index i + N*j under the same rule (i and j are
// not range-tested one by one).
//
// Sums of products run left to right over the inner index. Singular matrices
// invert to all +infinity entries: the 2x2 and 3x3 inverses treat only a
// determinant equal to 0 as singular, the 4x4 inverse any determinant within
// 1e-7 of 0 (an absolute tolerance, tested in double). A NaN determinant is
// inverted (NaN entries) by the 2x2 and 3x3 forms and reported as singular by
// the 4x4 form.
#pragma once

#include <cmath>

#include "math/cuvec_family.hpp"
#include "math/kelcumath.hpp"
#include "util/host_device.hpp"

namespace ruvidez {
namespace detail {

template <class M>
struct mat_traits {};

template <class M>
using mat_type = typename mat_traits<M>::type;
template <class M>
using mat_elem = typename mat_traits<M>::elem;
template <class M>
using mat_vec = typename mat_traits<M>::vec;

template <class M>
RUVIDEZ_HD inline auto& mat_storage(M& a, const int& k) {
  constexpr int nn = mat_traits<std::remove_const_t<M>>::n * mat_traits<std::remove_const_t<M>>::n;
  if (k >= 0 && k < nn) return a.m[k];
  return a.m[0];
}

// (i, j) as storage index i + N*j, formed in 64 bits so that no index pair can
// overflow on the way to the fallback.
template <class M>
RUVIDEZ_HD inline auto& mat_entry(M& a, const int& i, const int& j) {
  constexpr long long n = mat_traits<std::remove_const_t<M>>::n;
  const long long k = static_cast<long long>(i) + n * static_cast<long long>(j);
  if (k >= 0 && k < n * n) return a.m[k];
  return a.m[0];
}

template <class M>
RUVIDEZ_HD inline void mat_copy_from(M& a, const mat_elem<M>* p) {
  constexpr int n = mat_traits<M>::n;
  for (int k = 0; k < n * n; ++k) a.m[k] = p[k];
}

template <class M, class F>
RUVIDEZ_HD inline M mat_map(const M& a, const F& f) {
  constexpr int n = mat_traits<M>::n;
  M r;
  for (int k = 0; k < n * n; ++k) r.m[k] = f(a.m[k]);
  return r;
}

template <class M, class F>
RUVIDEZ_HD inline M mat_zip(const M& a, const M& b, const F& f) {
  constexpr int n = mat_traits<M>::n;
  M r;
  for (int k = 0; k < n * n; ++k) r.m[k] = f(a.m[k], b.m[k]);
  return r;
}

// P(i,j) = ((A(i,0) B(0,j) + A(i,1) B(1,j)) + ...) + A(i,N-1) B(N-1,j).
template <class M>
RUVIDEZ_HD inline M mat_product(const M& a, const M& b) {
  constexpr int n = mat_traits<M>::n;
  using T = mat_elem<M>;
  M p;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      T s = a.m[i] * b.m[n * j];
      for (int k = 1; k < n; ++k) s = s + a.m[i + n * k] * b.m[k + n * j];
      p.m[i + n * j] = s;
    }
  }
  return p;
}

// Column vector product A v.
template <class M>
RUVIDEZ_HD inline mat_vec<M> mat_times_vec(const M& a, const mat_vec<M>& v) {
  constexpr int n = mat_traits<M>::n;
  using T = mat_elem<M>;
  mat_vec<M> r;
  for (int i = 0; i < n; ++i) {
    T s = a.m[i] * v.x;
    for (int k = 1; k < n; ++k) s = s + a.m[i + n * k] * vec_component(v, k);
    vec_component(r, i) = s;
  }
  return r;
}

// Row vector product v A.
template <class M>
RUVIDEZ_HD inline mat_vec<M> vec_times_mat(const mat_vec<M>& v, const M& a) {
  constexpr int n = mat_traits<M>::n;
  using T = mat_elem<M>;
  mat_vec<M> r;
  for (int j = 0; j < n; ++j) {
    T s = v.x * a.m[n * j];
    for (int k = 1; k < n; ++k) s = s + vec_component(v, k) * a.m[k + n * j];
    vec_component(r, j) = s;
  }
  return r;
}

template <class M>
RUVIDEZ_HD inline M mat_transpose(const M& a) {
  constexpr int n = mat_traits<M>::n;
  M t;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) t.m[i + n * j] = a.m[j + n * i];
  }
  return t;
}

// 3x3 determinant of the rows r0, r1, r2 and columns c0, c1, c2 of an n x n
// storage array, by the rule of Sarrus, accumulated from 0 in this order:
// + a00 a11 a22, + a01 a12 a20, + a02 a10 a21, - a11 a20 a02, - a12 a21 a00, - a22 a10 a01.
template <int n, class T>
RUVIDEZ_HD inline T sarrus(const T* m, int r0, int r1, int r2, int c0, int c1, int c2) {
  const T a00 = m[r0 + n * c0], a01 = m[r0 + n * c1], a02 = m[r0 + n * c2];
  const T a10 = m[r1 + n * c0], a11 = m[r1 + n * c1], a12 = m[r1 + n * c2];
  const T a20 = m[r2 + n * c0], a21 = m[r2 + n * c1], a22 = m[r2 + n * c2];
  T d = T(0);
  d = d + a00 * a11 * a22;
  d = d + a01 * a12 * a20;
  d = d + a02 * a10 * a21;
  d = d - a11 * a20 * a02;
  d = d - a12 * a21 * a00;
  d = d - a22 * a10 * a01;
  return d;
}

// The 3x3 minor of a 4x4 storage array without row `row` and column `col`.
template <class T>
RUVIDEZ_HD inline T minor4(const T* m, int row, int col) {
  int r[3], c[3];
  for (int k = 0, q = 0; k < 4; ++k) {
    if (k != row) r[q++] = k;
  }
  for (int k = 0, q = 0; k < 4; ++k) {
    if (k != col) c[q++] = k;
  }
  return sarrus<4>(m, r[0], r[1], r[2], c[0], c[1], c[2]);
}

template <class M>
RUVIDEZ_HD inline mat_elem<M> mat_det(const M& a) {
  constexpr int n = mat_traits<M>::n;
  using T = mat_elem<M>;
  const T* m = a.m;
  if constexpr (n == 2) {
    return (m[0] * m[3] + T(0)) - m[2] * m[1];
  } else if constexpr (n == 3) {
    return sarrus<3>(m, 0, 1, 2, 0, 1, 2);
  } else {
    // The 24 terms of the permutation expansion, sum_p sign(p) a(0,p0) a(1,p1) a(2,p2) a(3,p3),
    // each a product of four entries formed left to right.
    constexpr int perm[24][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1},
                                 {1, 0, 2, 3}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 2, 3, 0}, {1, 3, 0, 2}, {1, 3, 2, 0},
                                 {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 1, 0, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {2, 3, 1, 0},
                                 {3, 0, 1, 2}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 1, 2, 0}, {3, 2, 0, 1}, {3, 2, 1, 0}};
    // Signs of the permutations above, in the same order.
    constexpr int sign[24] = {1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1};
    T d = T(0);
    for (int p = 0; p < 24; ++p) {
      const T term = m[0 + 4 * perm[p][0]] * m[1 + 4 * perm[p][1]] * m[2 + 4 * perm[p][2]] * m[3 + 4 * perm[p][3]];
      if (sign[p] > 0) {
        d = d + term;
      } else {
        d = d - term;
      }
    }
    return d;
  }
}

template <class M>
RUVIDEZ_HD inline M mat_all_infinite() {
  using T = mat_elem<M>;
  constexpr int n = mat_traits<M>::n;
  M r;
  for (int k = 0; k < n * n; ++k) r.m[k] = static_cast<T>(inf);
  return r;
}

template <class M>
RUVIDEZ_HD inline M mat_inverse(const M& a) {
  constexpr int n = mat_traits<M>::n;
  using T = mat_elem<M>;
  const T* m = a.m;
  const T d = mat_det(a);
  M v;
  if constexpr (n == 2) {
    if (d == T(0)) return mat_all_infinite<M>();
    // Four divisions by the determinant.
    v.m[0] = m[3] / d;
    v.m[2] = -m[2] / d;
    v.m[1] = -m[1] / d;
    v.m[3] = m[0] / d;
  } else if constexpr (n == 3) {
    // Exactly +0 or -0 is singular; any other determinant, NaN included, is inverted.
    if (d == T(0)) return mat_all_infinite<M>();
    const T r = T(1) / d;
    const T a00 = m[0], a10 = m[1], a20 = m[2];
    const T a01 = m[3], a11 = m[4], a21 = m[5];
    const T a02 = m[6], a12 = m[7], a22 = m[8];
    v.m[0] = (a11 * a22 - a12 * a21) * r;
    v.m[1] = -(a10 * a22 - a12 * a20) * r;
    v.m[2] = (a10 * a21 - a11 * a20) * r;
    v.m[3] = -(a01 * a22 - a02 * a21) * r;
    v.m[4] = (a00 * a22 - a02 * a20) * r;
    v.m[5] = -(a00 * a21 - a01 * a20) * r;
    v.m[6] = (a01 * a12 - a02 * a11) * r;
    v.m[7] = -(a00 * a12 - a02 * a10) * r;
    v.m[8] = (a00 * a11 - a01 * a10) * r;
  } else {
    const double dd = static_cast<double>(d);
    if (!(dd > 1e-7 || dd < -1e-7)) return mat_all_infinite<M>();
    const T r = T(1) / d;
    // inv(i,j) = (-1)^(i+j) times the minor of A without row j and column i.
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        const T c = minor4(m, j, i);
        v.m[i + 4 * j] = (((i + j) & 1) ? -c : c) * r;
      }
    }
  }
  return v;
}

template <class M>
RUVIDEZ_HD inline M mat_eye() {
  using T = mat_elem<M>;
  constexpr int n = mat_traits<M>::n;
  M r;
  for (int k = 0; k < n; ++k) r.m[k + n * k] = T(1);
  return r;
}

// The skew-symmetric matrix H of a 3-vector v, H(i,j) = sum_k eps(i,j,k) v_k:
// rows (0, z, -y), (-z, 0, x), (y, -x, 0), so that H w = w x v.
template <class M>
RUVIDEZ_HD inline M mat3_hodge(const mat_vec<M>& v) {
  using T = mat_elem<M>;
  return M(T(0), v.z, -v.y, -v.z, T(0), v.x, v.y, -v.x, T(0));
}

// The axial vector of the antisymmetric part of a 3x3 matrix; inverts mat3_hodge.
template <class M>
RUVIDEZ_HD inline mat_vec<M> mat3_axial(const M& a) {
  using T = mat_elem<M>;
  const T half = T(0.5);
  return mat_vec<M>((a.m[7] - a.m[5]) * half, (a.m[2] - a.m[6]) * half, (a.m[3] - a.m[1]) * half);
}

// Rodrigues' formula with the matrix of mat3_hodge, built up in this order:
// R = 0; R += H s; R -= H^2 c; R += (H^2 + I), i.e. R = I + s H + (1 - c) H^2.
// Since H w = w x n, the column product R v turns v about n by -angle and the
// row product v R by +angle.
template <class M>
RUVIDEZ_HD inline M mat3_rotation(const mat_vec<M>& unit_axis, const mat_elem<M>& s, const mat_elem<M>& c) {
  const M h = mat3_hodge<M>(unit_axis);
  M r;
  r = r + h * s;
  const M h2 = mat_product(h, h);
  r = r - h2 * c;
  r = r + (h2 + mat_eye<M>());
  return r;
}

// The 2-D rotation by +angle for column vectors: rows (c, -s), (s, c).
template <class M>
RUVIDEZ_HD inline M mat2_rotation(const mat_elem<M>& s, const mat_elem<M>& c) {
  return M(c, -s, s, c);
}

}  // namespace detail

// Operators of every family matrix; the vector operands are the matrix's
// vector partner.

template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator+(const M& a, const M& b) {
  return detail::mat_zip(a, b, detail::op_add{});
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator-(const M& a, const M& b) {
  return detail::mat_zip(a, b, detail::op_sub{});
}
// The matrix product A B.
template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator*(const M& a, const M& b) {
  return detail::mat_product(a, b);
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator*(const M& a, const detail::mat_elem<M>& s) {
  return detail::mat_map(a, detail::op_times<detail::mat_elem<M>>{s});
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator*(const detail::mat_elem<M>& s, const M& a) {
  return detail::mat_map(a, detail::op_scales<detail::mat_elem<M>>{s});
}
// A division of every entry (there is no scalar over matrix).
template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator/(const M& a, const detail::mat_elem<M>& s) {
  return detail::mat_map(a, detail::op_over<detail::mat_elem<M>>{s});
}
template <class M>
RUVIDEZ_HD inline detail::mat_vec<M> operator*(const M& a, const detail::mat_vec<M>& v) {
  return detail::mat_times_vec(a, v);
}
template <class M>
RUVIDEZ_HD inline detail::mat_vec<M> operator*(const detail::mat_vec<M>& v, const M& a) {
  return detail::vec_times_mat(v, a);
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M> operator-(const M& a) {
  return detail::mat_map(a, detail::op_neg{});
}

template <class M>
RUVIDEZ_HD inline detail::mat_type<M>& operator+=(M& a, const M& b) {
  a = a + b;
  return a;
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M>& operator-=(M& a, const M& b) {
  a = a - b;
  return a;
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M>& operator*=(M& a, const detail::mat_elem<M>& s) {
  a = a * s;
  return a;
}
template <class M>
RUVIDEZ_HD inline detail::mat_type<M>& operator/=(M& a, const detail::mat_elem<M>& s) {
  a = a / s;
  return a;
}
// A becomes A B (B multiplies from the right), formed from the values both had
// before the call: A *= A squares A.
template <class M>
RUVIDEZ_HD inline detail::mat_type<M>& operator*=(M& a, const M& b) {
  a = detail::mat_product(a, b);
  return a;
}

}  // namespace ruvidez
