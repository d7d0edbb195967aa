// The matrix family: storage order and index fallback of every type, the
// singular-matrix rules (exact zero for 2x2 and 3x3, the absolute 1e-7
// tolerance of 4x4), the product order of *=, the Hodge duals and the
// rotation matrices with their handedness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "math/cuvec2.hpp"
#include "math/cuvec2f.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3f.hpp"
#include "math/cuvec4.hpp"
#include "math/cuvec4f.hpp"

namespace {

using namespace ruvidez;

// Runs one set of typed tests over the double and float matrices of size 2, 3 and 4, then pins the
// rules of single sizes, the Hodge duals and the rotations in plain tests. The element type and
// size come from the library's traits, so one test body serves each type, and counting, diagonal
// and scaled_identity build the inputs. Most inputs are small integers or powers of two, which
// makes results exact and allows comparison by value or by memcmp. Tolerances appear where an
// inexact entry such as 0.1 or a sine and cosine bring in rounding.
template <class M>
using elem_t = detail::mat_elem<M>;
template <class M>
constexpr int size_of = detail::mat_traits<M>::n;

// The matrix whose entries are 1, 2, ... row by row, through the N*N-value constructor.
template <class M>
M counting() {
  using T = elem_t<M>;
  // The branches for other sizes are discarded at compile time; without constexpr the constructor
  // calls with the wrong number of values would have to compile too.
  if constexpr (size_of<M> == 2) {
    return M(T(1), T(2), T(3), T(4));
  } else if constexpr (size_of<M> == 3) {
    return M(T(1), T(2), T(3), T(4), T(5), T(6), T(7), T(8), T(9));
  } else {
    return M(T(1), T(2), T(3), T(4), T(5), T(6), T(7), T(8), T(9), T(10), T(11), T(12), T(13), T(14), T(15), T(16));
  }
}

// Entry (i, i) becomes d0 + step * i, so (2, 1) gives 2, 3, 4 for a 3x3 matrix. The other entries
// rely on the default constructor writing zeros, which the storage test checks.
template <class M>
M diagonal(elem_t<M> d0, elem_t<M> step) {
  M a;
  for (int i = 0; i < size_of<M>; ++i) a(i, i) = d0 + step * static_cast<elem_t<M>>(i);
  return a;
}

// The determinant is s to the power of the size, which is how the tolerance tests below pick
// theirs.
template <class M>
M scaled_identity(elem_t<M> s) {
  return diagonal<M>(s, elem_t<M>(0));
}

// Only positive infinity counts: a single -inf, NaN or finite entry makes the answer false.
template <class M>
bool all_infinite(const M& a) {
  for (int k = 0; k < size_of<M> * size_of<M>; ++k) {
    if (!(a.m[k] == std::numeric_limits<elem_t<M>>::infinity())) return false;
  }
  return true;
}

template <class M>
class MatrixFamily : public ::testing::Test {};

using matrix_types = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatrixFamily, matrix_types);

TYPED_TEST(MatrixFamily, StorageIsColumnMajorAndIndexingNeverFaults) {
  using M = TypeParam;
  using T = elem_t<M>;
  constexpr int n = size_of<M>;
  static_assert(std::is_standard_layout<M>::value && std::is_trivially_copyable<M>::value, "byte-copyable");
  // With no padding, memcmp over sizeof(M) compares entries and nothing else, which the tests
  // below depend on.
  static_assert(sizeof(M) == n * n * sizeof(T), "entries only");
  M a = counting<M>();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Counting runs along rows while storage runs down columns. For a 3x3 matrix entry (1, 0)
      // holds 4 in m[1], and entry (0, 1) holds 2 in m[3].
      EXPECT_EQ(a.data()[i + n * j], T(i * n + j + 1)) << "storage of entry (" << i << ", " << j << ")";
      EXPECT_EQ(&a(i, j), &a.m[i + n * j]);
      EXPECT_EQ(&a.at(i, j), &a.m[i + n * j]);
    }
  }
  // The pointer constructor takes its values in storage order, so data() round-trips without a
  // transpose.
  const M from_pointer(a.data());
  EXPECT_EQ(std::memcmp(&from_pointer, &a, sizeof(M)), 0);
  const M& c = a;
  // A linear index below 0 or from n * n upward selects entry 0, in the constant form as well.
  for (int k : {n * n, -1, 1000, std::numeric_limits<int>::min()}) {
    EXPECT_EQ(&a[k], &a.m[0]) << k;
    EXPECT_EQ(&c[k], &a.m[0]) << k;
  }
  // (i, j) is the storage index i + N*j, range-tested only as a whole.
  EXPECT_EQ(&a(n, 0), &a.m[n]);
  // Column n starts at storage index n * n, the first one past the end, so it falls back to entry
  // 0. Row n above lands on a valid index, the top of column 1.
  EXPECT_EQ(&c(0, n), &a.m[0]);
  EXPECT_EQ(&a.at(-1, 0), &a.m[0]);
  // i + n * j exceeds the int range here, and signed overflow is undefined, so the index must not
  // be formed in plain int arithmetic.
  EXPECT_EQ(&a(0, std::numeric_limits<int>::max()), &a.m[0]);
  EXPECT_EQ(&c.at(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()), &a.m[0]);
  const M zero;
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(zero.m[k], T(0));
}

TYPED_TEST(MatrixFamily, ProductsTransposeAndCompoundAssignment) {
  using M = TypeParam;
  using V = detail::mat_vec<M>;
  using T = elem_t<M>;
  constexpr int n = size_of<M>;
  const M a = counting<M>();
  // Adding the uneven diagonal to the transpose gives a partner that does not commute with a. The
  // entries stay small integers, so each product and sum is exact even in float.
  const M b = diagonal<M>(T(2), T(1)) + a.transpose();
  V e0;
  e0.x = T(1);
  const V col = a * e0, row = e0 * a;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(col[i], a(i, 0)) << "A*e0 is column 0";
    EXPECT_EQ(row[i], a(0, i)) << "e0*A is row 0";
  }
  const M ab = a * b;
  M c = a;
  c *= b;
  EXPECT_EQ(std::memcmp(&c, &ab, sizeof(M)), 0) << "A *= B is A*B";
  const M ba = b * a;
  // If the two products were equal, the check of *= above could not tell A * B from B * A.
  EXPECT_NE(std::memcmp(&ab, &ba, sizeof(M)), 0) << "the test matrices must not commute";
  M sq = a;
  // The right operand is the object being overwritten, so a product stored entry by entry would
  // read values it had already replaced. For the 2x2 case the right answer is 7, 10, 15, 22 by
  // rows.
  sq *= sq;
  const M aa = a * a;
  EXPECT_EQ(std::memcmp(&sq, &aa, sizeof(M)), 0) << "A *= A squares A";
  const M t = a.transpose();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) EXPECT_EQ(t(i, j), a(j, i));
  }
  M d = a;
  d += b;
  d -= b;
  d *= T(2);
  d /= T(4);
  // Adding and subtracting b cancels exactly on integers, and times 2 then divided by 4 leaves
  // half of each entry.
  for (int k = 0; k < n * n; ++k) EXPECT_EQ(d.m[k], a.m[k] / T(2));
  const M neg = -M();
  // Negation has to flip the sign bit; computing 0 - x would give +0.
  EXPECT_TRUE(std::signbit(neg.m[n * n - 1]));
  EXPECT_EQ((T(2) * a).m[1], a.m[1] * T(2));
}

TYPED_TEST(MatrixFamily, IdentityHasDeterminantOneAndIsItsOwnInverse) {
  using M = TypeParam;
  using T = elem_t<M>;
  M eye = scaled_identity<M>(T(1));
  EXPECT_EQ(eye.det(), T(1));
  const M inv = eye.inverse();
  // Compared by value because -0 equals 0 here; the 3x3 inverse leaves -0 in some off-diagonal
  // entries, on which memcmp would fail.
  for (int k = 0; k < size_of<M> * size_of<M>; ++k) EXPECT_EQ(inv.m[k], eye.m[k]) << k;
  M zero;
  EXPECT_TRUE(all_infinite(zero.inverse()));
  M nan_matrix = eye;
  nan_matrix(0, 0) = std::numeric_limits<T>::quiet_NaN();
  const M nan_inverse = nan_matrix.inverse();
  // Comparisons with NaN are false, so a test for exactly zero lets a NaN determinant through to
  // the division, while the 4x4 tolerance rule treats it as singular.
  if constexpr (size_of<M> == 4) {
    EXPECT_TRUE(all_infinite(nan_inverse)) << "a NaN determinant counts as singular within the tolerance test";
  } else {
    EXPECT_TRUE(std::isnan(nan_inverse.m[0])) << "a NaN determinant is inverted";
  }
}

TEST(MatrixFamily2x2, CountingMatrix) {
  cumat2 a = counting<cumat2>();
  EXPECT_EQ(a.m[0], 1.0);
  EXPECT_EQ(a.m[1], 3.0);
  EXPECT_EQ(a.m[2], 2.0);
  EXPECT_EQ(a.m[3], 4.0);
  EXPECT_EQ(a.det(), -2.0);
  const cumat2 inv = a.inverse();
  // The determinant is 1 * 4 - 2 * 3 = -2. Swapping the diagonal and negating the rest gives 4,
  // -2, -3, 1, which divided by -2 is -2, 1, 1.5, -0.5.
  EXPECT_EQ(inv(0, 0), -2.0);
  EXPECT_EQ(inv(0, 1), 1.0);
  EXPECT_EQ(inv(1, 0), 1.5);
  EXPECT_EQ(inv(1, 1), -0.5);
  // Divisions by the determinant, not multiplications by its reciprocal:
  // determinant 3, and 5 / 3 differs from 5 * (1 / 3) in float.
  cumat2f f(1.0f, 1.0f, 2.0f, 5.0f);
  ASSERT_EQ(f.det(), 3.0f);
  // Guards the test itself: if both ways of dividing gave the same float, the next check would
  // prove nothing.
  ASSERT_NE(5.0f / 3.0f, 5.0f * (1.0f / 3.0f));
  EXPECT_EQ(f.inverse()(0, 0), 5.0f / 3.0f);
  EXPECT_EQ(f.inverse()(0, 1), -1.0f / 3.0f);
}

TEST(MatrixFamily3x3, SingularAndDiagonalInverses) {
  cumat3f a = counting<cumat3f>();
  // The cofactors give -3 + 12 - 9, and integers this small are exact in float, so the result is
  // exactly 0 and not merely near it.
  EXPECT_EQ(a.det(), 0.0f);
  EXPECT_TRUE(all_infinite(a.inverse()));
  cumat3 ad = counting<cumat3>();
  EXPECT_TRUE(all_infinite(ad.inverse()));
  // Powers of two on the diagonal make the reciprocals exact.
  cumat3f d = diagonal<cumat3f>(2.0f, 0.0f);
  d(1, 1) = 4.0f;
  d(2, 2) = 8.0f;
  const cumat3f inv = d.inverse();
  const float diag[3] = {0.5f, 0.25f, 0.125f};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == j) {
        EXPECT_EQ(inv(i, j), diag[i]);
      } else {
        EXPECT_EQ(inv(i, j), 0.0f);
        // The entries written with a leading minus come out -0.
        EXPECT_EQ(std::signbit(inv(i, j)), ((i + j) & 1) == 1) << "(" << i << ", " << j << ")";
      }
    }
  }
  // Any non-zero determinant is inverted, however small.
  cumat3 tiny = diagonal<cumat3>(1.0, 0.0);
  tiny(0, 0) = 1e-300;
  // The determinant is 1e-300 and the cofactor is 1, so the entry is their plain quotient, still
  // inside the double range.
  EXPECT_EQ(tiny.inverse()(0, 0), 1.0 / 1e-300);
  cumat3f tiny_f = diagonal<cumat3f>(1.0f, 0.0f);
  tiny_f(2, 2) = 1e-30f;
  EXPECT_EQ(tiny_f.inverse()(2, 2), 1.0f / 1e-30f);
}

TEST(MatrixFamily4x4, AbsoluteToleranceOfTheInverse) {
  cumat4 small = scaled_identity<cumat4>(0.01);  // determinant 1e-8
  EXPECT_TRUE(all_infinite(small.inverse()));
  cumat4 tenth = scaled_identity<cumat4>(0.1);  // determinant 1e-4
  const cumat4 ten = tenth.inverse();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(ten(i, j), i == j ? 10.0 : 0.0, 1e-12);
  }
  cumat4f tenth_f = scaled_identity<cumat4f>(0.1f);
  EXPECT_NEAR(tenth_f.inverse()(3, 3), 10.0f, 1e-4f);
  cumat4f small_f = scaled_identity<cumat4f>(0.01f);
  EXPECT_TRUE(all_infinite(small_f.inverse()));

  // The boundary: a determinant equal to the double 1e-7 is singular, one
  // just above it is not. The float 1e-7f widens to a little more than 1e-7.
  cumat4 at = scaled_identity<cumat4>(1.0);
  // The other diagonal entries are 1, so entry (3, 3) is itself the determinant.
  at(3, 3) = 1e-7;
  EXPECT_TRUE(all_infinite(at.inverse()));
  // The tolerance applies to the magnitude, so a small negative determinant is singular too.
  at(3, 3) = -1e-7;
  EXPECT_TRUE(all_infinite(at.inverse()));
  at(3, 3) = 2e-7;
  EXPECT_EQ(at.inverse()(3, 3), 1.0 / 2e-7);
  cumat4f at_f = scaled_identity<cumat4f>(1.0f);
  at_f(3, 3) = 1e-7f;
  ASSERT_GT(static_cast<double>(1e-7f), 1e-7);
  // This holds only while the float determinant is compared with the double 1e-7; against 1e-7f it
  // would be equal and count as singular.
  EXPECT_FALSE(all_infinite(at_f.inverse()));
  EXPECT_EQ(at_f.inverse()(0, 0), 1.0f);
}

TEST(MatrixFamily4x4, DeterminantOfPermutationMatrices) {
  // A single permutation term survives: its sign is the determinant.
  const int perms[4][4] = {{1, 0, 2, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}, {2, 3, 0, 1}};
  // An odd number of swaps gives -1. The first row is one swap and the second a cycle of four,
  // worth three swaps; the last two are two swaps each.
  const double signs[4] = {-1.0, -1.0, 1.0, 1.0};
  for (int p = 0; p < 4; ++p) {
    cumat4 a;
    for (int i = 0; i < 4; ++i) a(i, perms[p][i]) = 1.0;
    EXPECT_EQ(a.det(), signs[p]) << "permutation " << p;
  }
}

TEST(HodgeDual, SkewMatrixAndBack) {
  // Entry (0, 1) holds z, (1, 2) holds x and (2, 0) holds y; the mirrored entries hold their
  // negatives.
  const cumat3f h = hodge_dual(cuvec3f(1, 2, 3));
  const float rows[9] = {0, 3, -2, -3, 0, 1, 2, -1, 0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(h(i, j), rows[3 * i + j]);
  }
  const cuvec3f back = hodge_dual(h);
  EXPECT_EQ(back.x, 1.0f);
  EXPECT_EQ(back.y, 2.0f);
  EXPECT_EQ(back.z, 3.0f);
  // H w = w x v.
  const cuvec3f w(0.5f, -1.5f, 2.0f);
  // The order of the cross product fixes the sign. For x, the first row gives 3 * -1.5 - 2 * 2 =
  // -8.5, as does w x v, while v x w would give 8.5.
  const cuvec3f hw = h * w, cr = cuvec3f_cross(w, cuvec3f(1, 2, 3));
  EXPECT_EQ(hw.x, cr.x);
  EXPECT_EQ(hw.y, cr.y);
  EXPECT_EQ(hw.z, cr.z);
  // The symmetric part does not contribute.
  const cumat3 sym(1, 5, 6, 5, 2, 7, 6, 7, 3);
  // Half the difference of mirrored entries remains. For x, entries (1, 2) and (2, 1) are 4 + 7 =
  // 11 and -4 + 7 = 3, and (11 - 3) / 2 = 4.
  const cuvec3 axial = hodge_dual(hodge_dual(cuvec3(4, 5, 6)) + sym);
  EXPECT_EQ(axial.x, 4.0);
  EXPECT_EQ(axial.y, 5.0);
  EXPECT_EQ(axial.z, 6.0);
  const cumat3 eye = cumat3_eye(), zeros = cumat3_zeros();
  const cumat3f eyef = cumat3f_eye(), zerosf = cumat3f_zeros();
  for (int k = 0; k < 9; ++k) {
    // In a 3x3 matrix the diagonal sits at storage indices 0, 4 and 8.
    EXPECT_EQ(eye.m[k], k % 4 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(eyef.m[k], k % 4 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(zeros.m[k], 0.0);
    EXPECT_EQ(zerosf.m[k], 0.0f);
  }
}

TEST(Rotation, AxisAngleHandednessAndAxisLength) {
  const float quarter = static_cast<float>(pi / 2.0);
  const cumat3f r = rotmat_from_axisangle(cuvec3f(0, 0, 1), quarter);
  const float rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r(i, j), rows[3 * i + j], 1e-6f) << i << "," << j;
  }
  const cuvec3f right = r * cuvec3f(1, 0, 0), left = cuvec3f(1, 0, 0) * r;
  EXPECT_NEAR(right.y, -1.0f, 1e-6f);  // column product: -angle
  EXPECT_NEAR(left.y, 1.0f, 1e-6f);    // row product: +angle
  const cumat3f r7 = rotmat_from_axisangle(cuvec3f(0, 0, 7), quarter);
  // Dividing 7 by its length 7 gives exactly 1, so even a bitwise comparison holds.
  EXPECT_EQ(std::memcmp(&r, &r7, sizeof(cumat3f)), 0) << "the axis is normalized first";
  const cumat3f none = rotmat_from_axisangle(cuvec3f(), 1.0f);
  const cumat3 none_d = rotmat_from_axisangle(cuvec3(), 1.0);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(none.m[k], k % 4 == 0 ? 1.0f : 0.0f) << "zero axis gives the identity";
    EXPECT_EQ(none_d.m[k], k % 4 == 0 ? 1.0 : 0.0);
  }
  // The double form rounds the angle to float and uses the float sine and cosine.
  const double angle = 0.3;
  const double c = static_cast<double>(std::cos(static_cast<float>(angle)));
  ASSERT_NE(c, std::cos(angle));
  // With the axis along z, entry (0, 0) is the bare cosine, which exposes the precision it was
  // computed in.
  EXPECT_EQ(rotmat_from_axisangle(cuvec3(0, 0, 2), angle)(0, 0), c);
}

TEST(Rotation, TwoDimensionalCounterClockwise) {
  // Here a column vector turns by +angle, the opposite of rotmat_from_axisangle, so the two
  // conventions must not be mixed.
  const cuvec2f turned = cumat2f_rot_from_angle(static_cast<float>(pi / 2.0)) * cuvec2f(1, 0);
  EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
  EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
  const cumat2f r = cumat2f_rot_from_angle(0.5f);
  EXPECT_EQ(r(0, 0), std::cos(0.5f));
  EXPECT_EQ(r(1, 0), std::sin(0.5f));
  EXPECT_EQ(r(0, 1), -std::sin(0.5f));
  EXPECT_EQ(r(1, 1), std::cos(0.5f));
  const cumat2 rd = cumat2_rot_from_angle(0.3);
  EXPECT_EQ(rd(1, 0), static_cast<double>(std::sin(0.3f)));
  EXPECT_EQ(rd(0, 1), -static_cast<double>(std::sin(0.3f)));
}

}  // namespace
