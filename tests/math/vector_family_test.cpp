// The vector family: layout, index fallback, the component-wise operators of
// every type, integer division, and the dot / cross / length / normalize /
// projection functions with their single-precision lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

#include "math/cuvec2.hpp"
#include "math/cuvec2f.hpp"
#include "math/cuvec2i.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3f.hpp"
#include "math/cuvec3i.hpp"
#include "math/cuvec4.hpp"
#include "math/cuvec4f.hpp"
#include "math/cuvec4i.hpp"

namespace {

using namespace ruvidez;

template <class V>
using elem_t = detail::vec_elem<V>;
template <class V>
constexpr int size_of = detail::vec_traits<V>::n;

// A vector whose components are c0, c0 + step, c0 + 2 step, ...
template <class V>
V ramp(elem_t<V> c0, elem_t<V> step) {
  V v;
  for (int i = 0; i < size_of<V>; ++i) v[i] = static_cast<elem_t<V>>(c0 + step * static_cast<elem_t<V>>(i));
  return v;
}

template <class V>
bool same_bits(const V& a, const V& b) {
  return std::memcmp(&a, &b, sizeof(V)) == 0;
}

template <class V>
class VectorFamily : public ::testing::Test {};

using vector_types = ::testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3f, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(VectorFamily, vector_types);

TYPED_TEST(VectorFamily, LayoutIsContiguousComponentsOnly) {
  using V = TypeParam;
  using T = elem_t<V>;
  static_assert(std::is_standard_layout<V>::value, "copied byte for byte to the device");
  static_assert(std::is_trivially_copyable<V>::value, "copied byte for byte to the device");
  static_assert(sizeof(V) == size_of<V> * sizeof(T), "components only, no padding");
  EXPECT_EQ(offsetof(V, x), 0u);
  EXPECT_EQ(offsetof(V, y), sizeof(T));
  const V zero;
  for (int i = 0; i < size_of<V>; ++i) EXPECT_EQ(zero[i], T(0));
}

TYPED_TEST(VectorFamily, IndexOutsideOneToNMinusOneSelectsX) {
  using V = TypeParam;
  using T = elem_t<V>;
  V v = ramp<V>(T(10), T(1));
  const T* fields = &v.x;  // contiguous, checked by the layout test
  for (int i = 1; i < size_of<V>; ++i) EXPECT_EQ(&v[i], &fields[i]) << "index " << i;
  for (int i : {0, size_of<V>, -1, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_EQ(&v[i], &v.x) << "index " << i;
    const V& c = v;
    EXPECT_EQ(&c[i], &v.x) << "constant form, index " << i;
  }
  v[5] = T(42);
  EXPECT_EQ(v.x, T(42));
}

// Each operator against the same operation written per component, including
// the operand order of scalar-vector operations.
TYPED_TEST(VectorFamily, OperatorsWorkComponentByComponent) {
  using V = TypeParam;
  using T = elem_t<V>;
  const V a = ramp<V>(T(7), T(3));   // 7, 10, 13, 16
  const V b = ramp<V>(T(-2), T(5));  // -2, 3, 8, 13
  const T s = T(3);
  const V sum = a + b, dif = a - b, prod = a * b, quot = a / b;
  const V vs = a * s, sv = s * a, vds = a / s, sdv = s / b, neg = -a;
  for (int i = 0; i < size_of<V>; ++i) {
    EXPECT_EQ(sum[i], T(a[i] + b[i])) << i;
    EXPECT_EQ(dif[i], T(a[i] - b[i])) << i;
    EXPECT_EQ(prod[i], T(a[i] * b[i])) << i;
    EXPECT_EQ(quot[i], T(a[i] / b[i])) << i;
    EXPECT_EQ(vs[i], T(a[i] * s)) << i;
    EXPECT_EQ(sv[i], T(s * a[i])) << i;
    EXPECT_EQ(vds[i], T(a[i] / s)) << i;
    EXPECT_EQ(sdv[i], T(s / b[i])) << i;
    EXPECT_EQ(neg[i], T(-a[i])) << i;
  }
  V c = a;
  c += b;
  EXPECT_TRUE(same_bits(c, sum));
  c = a;
  c -= b;
  EXPECT_TRUE(same_bits(c, dif));
  c = a;
  c *= s;
  EXPECT_TRUE(same_bits(c, vs));
  c = a;
  c /= s;
  EXPECT_TRUE(same_bits(c, vds));
  c = a;
  c += c;
  EXPECT_TRUE(same_bits(c, a + a));
  // The scalar is read once, before any component changes.
  c = a;
  c *= c.x;
  EXPECT_TRUE(same_bits(c, a * a.x));
}

TEST(VectorFamilyFloat, ScalarDivisionIsATrueDivisionAndNegationFlipsZero) {
  // 1/3 is not exact, so x * (1/3) and x / 3 differ for some x.
  const float x = 5.0f, s = 3.0f;
  ASSERT_NE(x / s, x * (1.0f / s));
  EXPECT_EQ((cuvec2f(x, x) / s).y, x / s);
  EXPECT_EQ((cuvec4f(x, x, x, x) / s).w, x / s);
  EXPECT_EQ((cuvec3(5.0, 5.0, 5.0) / 3.0).z, 5.0 / 3.0);
  EXPECT_TRUE(std::signbit((-cuvec3f()).x));
  EXPECT_TRUE(std::signbit((-cuvec4()).w));
  EXPECT_TRUE(std::signbit((-cuvec2f()).y));
}

TEST(VectorFamilyInt, DivisionTruncatesTowardZero) {
  const cuvec3i q = cuvec3i(7, -7, 8) / 2;
  EXPECT_EQ(q.x, 3);
  EXPECT_EQ(q.y, -3);
  EXPECT_EQ(q.z, 4);
  const cuvec3i r = 7 / cuvec3i(2, -2, 7);
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, -3);
  EXPECT_EQ(r.z, 1);
  const cuvec2i c = cuvec2i(-9, 9) / cuvec2i(4, -4);
  EXPECT_EQ(c.x, -2);
  EXPECT_EQ(c.y, -2);
  const cuvec4i n = -cuvec4i(1, -2, 0, 4);
  EXPECT_EQ(n.x, -1);
  EXPECT_EQ(n.y, 2);
  EXPECT_EQ(n.z, 0);
  EXPECT_EQ(n.w, -4);
}

TEST(VectorFamilyFunctions, DotAndCross) {
  EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1.0);
  EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1.0);
  EXPECT_EQ(cuvec2f_cross(cuvec2f(2, 3), cuvec2f(5, 7)), 2.0f * 7.0f - 3.0f * 5.0f);
  const cuvec3 c = cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0));
  EXPECT_EQ(c.x, 0.0);
  EXPECT_EQ(c.y, 0.0);
  EXPECT_EQ(c.z, 1.0);
  EXPECT_EQ(cuvec2_dot(cuvec2(1, 2), cuvec2(3, 4)), 11.0);
  EXPECT_EQ(cuvec3_dot(cuvec3(1, 2, 3), cuvec3(4, 5, 6)), 32.0);
  cuvec4 a(1, 2, 3, 4), b(5, 6, 7, 8);
  EXPECT_EQ(cuvec4_dot(a, b), 70.0);
  cuvec4f af(1, 2, 3, 4), bf(5, 6, 7, 8);
  EXPECT_EQ(cuvec4f_dot(af, bf), 70.0f);
  // Summed left to right: ((x + y) + z) + w, visible when the order matters.
  cuvec4f big(1e8f, 1.0f, -1e8f, 1.0f), ones(1.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(cuvec4f_dot(big, ones), ((1e8f + 1.0f) + -1e8f) + 1.0f);
}

// The double lengths are the float square root of the float-rounded sum of
// squares, widened back: exact to single precision only.
TEST(VectorFamilyFunctions, DoubleLengthsAreSinglePrecision) {
  const double root3 = static_cast<double>(std::sqrt(3.0f));
  ASSERT_NE(root3, std::sqrt(3.0));
  EXPECT_EQ(cuvec3_norm(cuvec3(1, 1, 1)), root3);
  EXPECT_EQ(cuvec2_norm(cuvec2(1, 1)), static_cast<double>(std::sqrt(2.0f)));
  cuvec4 ones(1, 1, 1, 1), three(1, 1, 1, 0);
  EXPECT_EQ(cuvec4_norm(ones), 2.0);
  EXPECT_EQ(cuvec4_norm(three), root3);
  // Beyond the float range the length overflows; below it the squares underflow.
  EXPECT_EQ(cuvec3_norm(cuvec3(1e20, 0, 0)), std::numeric_limits<double>::infinity());
  const cuvec3 huge = cuvec3_normalize(cuvec3(1e20, 0, 0));
  EXPECT_EQ(huge.x, 0.0);
  const cuvec3 tiny = cuvec3_normalize(cuvec3(1e-30, 0, 0));
  EXPECT_EQ(tiny.x, 0.0);
  // The normalize functions divide the double components by the widened length.
  const cuvec2 n2 = cuvec2_normalize(cuvec2(1, 1));
  EXPECT_EQ(n2.x, 1.0 / static_cast<double>(std::sqrt(2.0f)));
}

template <class V>
void check_normalize_and_proj() {
  using T = elem_t<V>;
  const V a = ramp<V>(T(1), T(1));
  const V zero;
  V nan_vec = a;
  nan_vec.y = std::numeric_limits<T>::quiet_NaN();
  V along_x;
  along_x.x = T(5);
  // Through the family's algorithms, which every named function calls.
  const V u = detail::vec_normalize(along_x);
  const V p = detail::vec_proj(a, along_x);
  const V pz = detail::vec_proj(a, zero);
  const V nz = detail::vec_normalize(zero);
  const V nn = detail::vec_normalize(nan_vec);
  EXPECT_EQ(u.x, T(1));
  EXPECT_EQ(p.x, T(1));
  for (int i = 1; i < size_of<V>; ++i) EXPECT_EQ(p[i], T(0)) << i;
  for (int i = 0; i < size_of<V>; ++i) {
    EXPECT_EQ(pz[i], T(0)) << i;
    EXPECT_EQ(nz[i], T(0)) << i;
    EXPECT_EQ(nn[i], T(0)) << "NaN input normalizes to zero, component " << i;
  }
}

TEST(VectorFamilyFunctions, NormalizeAndProjectionEdges) {
  check_normalize_and_proj<cuvec2>();
  check_normalize_and_proj<cuvec2f>();
  check_normalize_and_proj<cuvec3>();
  check_normalize_and_proj<cuvec3f>();
  check_normalize_and_proj<cuvec4>();
  check_normalize_and_proj<cuvec4f>();
  // The named functions are the ones the family computes.
  cuvec4 a(1, 2, 3, 4), b(0, 0, 0, 2);
  const cuvec4 p = cuvec4_proj(a, b);
  EXPECT_EQ(p.w, 4.0);
  EXPECT_EQ(p.x, 0.0);
  cuvec4f af(3, 0, 4, 0);
  const cuvec4f n = cuvec4f_normalize(af);
  EXPECT_EQ(n.x, 0.6f);
  EXPECT_EQ(n.z, 0.8f);
  EXPECT_EQ(cuvec4f_norm(af), 5.0f);
  const cuvec2f q = cuvec2f_proj(cuvec2f(3, 4), cuvec2f(0, 2));
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 4.0f);
  EXPECT_EQ(cuvec2f_norm(cuvec2f(3, 4)), 5.0f);
  EXPECT_EQ(cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 5)).z, 3.0);
}

}  // namespace
