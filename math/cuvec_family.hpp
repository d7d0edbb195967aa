// The shared pattern of the vector family (cuvec2 ... cuvec4i): component-wise
// operators and the dot / length / normalize / projection algorithms, written
// once for every element type and size. An implementation detail of the
// cuvecN headers; include the header of the type you use instead.
//
// A type joins the family by specialising detail::vec_traits with its element
// type, its size and itself as `type`, before the type is defined (its
// operator[] already needs the traits). The operators below are templates of
// namespace ruvidez that only accept family types (any other type has no
// vec_traits::type), found by argument-dependent lookup. Because template
// arguments are deduced without conversions, a vector never meets a vector
// of another type or a matrix by accident.
//
// Every result is formed component by component in x, y, z, w order with
// exactly the arithmetic written here, so a float 3-vector computed through
// this header is bit-identical to one written out by hand. Sums of products
// are evaluated left to right: ((x.x + y.y) + z.z) + w.w.
#pragma once

#include <cmath>
#include <type_traits>

#include "util/host_device.hpp"

namespace ruvidez {
namespace detail {

// Primary template: not a family vector (no members, so every operator below
// drops out of overload resolution for such a type).
template <class V>
struct vec_traits {};

template <class V>
using vec_type = typename vec_traits<V>::type;
template <class V>
using vec_elem = typename vec_traits<V>::elem;

// Component access with the family's index rule: 1 .. n-1 select that
// component, every other index (0, negative, too large) selects x.
template <class V>
RUVIDEZ_HD inline auto& vec_component(V& v, const int& i) {
  constexpr int n = vec_traits<std::remove_const_t<V>>::n;
  if constexpr (n >= 2) {
    if (i == 1) return v.y;
  }
  if constexpr (n >= 3) {
    if (i == 2) return v.z;
  }
  if constexpr (n >= 4) {
    if (i == 3) return v.w;
  }
  return v.x;
}

// f applied to every component, or to every pair of components.
template <class V, class F>
RUVIDEZ_HD inline V vec_map(const V& a, const F& f) {
  constexpr int n = vec_traits<V>::n;
  if constexpr (n == 2) {
    return V(f(a.x), f(a.y));
  } else if constexpr (n == 3) {
    return V(f(a.x), f(a.y), f(a.z));
  } else {
    return V(f(a.x), f(a.y), f(a.z), f(a.w));
  }
}

template <class V, class F>
RUVIDEZ_HD inline V vec_zip(const V& a, const V& b, const F& f) {
  constexpr int n = vec_traits<V>::n;
  if constexpr (n == 2) {
    return V(f(a.x, b.x), f(a.y, b.y));
  } else if constexpr (n == 3) {
    return V(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z));
  } else {
    return V(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w));
  }
}

struct op_add {
  template <class T>
  RUVIDEZ_HD T operator()(const T& a, const T& b) const {
    return a + b;
  }
};
struct op_sub {
  template <class T>
  RUVIDEZ_HD T operator()(const T& a, const T& b) const {
    return a - b;
  }
};
struct op_mul {
  template <class T>
  RUVIDEZ_HD T operator()(const T& a, const T& b) const {
    return a * b;
  }
};
struct op_div {
  template <class T>
  RUVIDEZ_HD T operator()(const T& a, const T& b) const {
    return a / b;
  }
};
struct op_neg {
  template <class T>
  RUVIDEZ_HD T operator()(const T& a) const {
    return -a;
  }
};
// Component times scalar, scalar times component, component over scalar,
// scalar over component: the operand order of each operator as written.
template <class T>
struct op_times {
  T s;
  RUVIDEZ_HD T operator()(const T& a) const { return a * s; }
};
template <class T>
struct op_scales {
  T s;
  RUVIDEZ_HD T operator()(const T& a) const { return s * a; }
};
template <class T>
struct op_over {
  T s;
  RUVIDEZ_HD T operator()(const T& a) const { return a / s; }
};
template <class T>
struct op_under {
  T s;
  RUVIDEZ_HD T operator()(const T& a) const { return s / a; }
};

template <class V>
RUVIDEZ_HD inline vec_elem<V> vec_dot(const V& a, const V& b) {
  constexpr int n = vec_traits<V>::n;
  if constexpr (n == 2) {
    return a.x * b.x + a.y * b.y;
  } else if constexpr (n == 3) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
  } else {
    return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
  }
}

// Length: the single-precision square root of the dot product with itself.
// The double vectors round their sum of squares to float first and widen the
// root again, so their length is exact to single precision only: a float
// overflow gives +infinity and an underflow 0.
template <class V>
RUVIDEZ_HD inline vec_elem<V> vec_norm(const V& a) {
  using T = vec_elem<V>;
  static_assert(std::is_floating_point<T>::value, "the integer vectors have no length");
  if constexpr (std::is_same<T, float>::value) {
    return ::sqrtf(vec_dot(a, a));
  } else {
    return static_cast<T>(::sqrtf(static_cast<float>(vec_dot(a, a))));
  }
}

// Unit vector along a: each component divided by the length; the zero vector
// when the length is not > 0 (zero, underflowed, or NaN).
template <class V>
RUVIDEZ_HD inline V vec_normalize(const V& a) {
  using T = vec_elem<V>;
  const T n = vec_norm(a);
  if (n > T(0)) return vec_map(a, op_over<T>{n});
  return V();
}

// Projection of a onto the direction of b; the zero vector for a zero b.
template <class V>
RUVIDEZ_HD inline V vec_proj(const V& a, const V& b) {
  const V u = vec_normalize(b);
  const vec_elem<V> d = vec_dot(a, u);
  return vec_map(u, op_times<vec_elem<V>>{d});
}

}  // namespace detail

// Operators of every family vector. For the integer vectors these are the
// integer operations (truncating division, integer negation).

template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator+(const V& a, const V& b) {
  return detail::vec_zip(a, b, detail::op_add{});
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator-(const V& a, const V& b) {
  return detail::vec_zip(a, b, detail::op_sub{});
}
// Component-wise product and quotient, not a dot or cross product.
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator*(const V& a, const V& b) {
  return detail::vec_zip(a, b, detail::op_mul{});
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator/(const V& a, const V& b) {
  return detail::vec_zip(a, b, detail::op_div{});
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator*(const V& a, const detail::vec_elem<V>& s) {
  return detail::vec_map(a, detail::op_times<detail::vec_elem<V>>{s});
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator*(const detail::vec_elem<V>& s, const V& a) {
  return detail::vec_map(a, detail::op_scales<detail::vec_elem<V>>{s});
}
// A true division of every component, not a multiplication by the reciprocal.
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator/(const V& a, const detail::vec_elem<V>& s) {
  return detail::vec_map(a, detail::op_over<detail::vec_elem<V>>{s});
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator/(const detail::vec_elem<V>& s, const V& a) {
  return detail::vec_map(a, detail::op_under<detail::vec_elem<V>>{s});
}
// A sign flip of every component (so 0 becomes -0 for the floating types).
template <class V>
RUVIDEZ_HD inline detail::vec_type<V> operator-(const V& a) {
  return detail::vec_map(a, detail::op_neg{});
}

// Compound assignments. Every component of the result depends only on the same
// component of the operands, so forming the whole result first and assigning
// it gives the in-place result, also for v += v.
template <class V>
RUVIDEZ_HD inline detail::vec_type<V>& operator+=(V& a, const V& b) {
  a = a + b;
  return a;
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V>& operator-=(V& a, const V& b) {
  a = a - b;
  return a;
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V>& operator*=(V& a, const detail::vec_elem<V>& s) {
  a = a * s;
  return a;
}
template <class V>
RUVIDEZ_HD inline detail::vec_type<V>& operator/=(V& a, const detail::vec_elem<V>& s) {
  a = a / s;
  return a;
}

}  // namespace ruvidez
