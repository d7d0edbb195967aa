// The matrix family against numpy: products, matrix-vector products,
// determinants and inverses of random 2x2, 3x3 and 4x4 matrices, and
// axis-angle rotations, for the float and the double types. The reference
// table is fixtures/matrix_table.txt, written by fixtures/make_matrix_table.py.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "math/cuvec2.hpp"
#include "math/cuvec2f.hpp"
#include "math/cuvec3.hpp"
#include "math/cuvec3f.hpp"
#include "math/cuvec4.hpp"
#include "math/cuvec4f.hpp"

namespace {

using namespace ruvidez;

// Compares the library's products, determinants, inverses and rotations with precomputed values
// from a text table. table() parses the file once, on first use, and the tests then walk the same
// constant records, converting them with from_rows and vec_from to the type under test. Matrices
// in the records are stored row by row, whatever the storage order of the library types. Reading
// reports no error of its own: a missing file or a damaged line only lowers the number of records,
// which the count at the end of each test catches.
struct mat_record {
  int n;
  std::vector<double> a, b, v, ab, av, va, inv;
  double det;
};

// r holds the nine entries row by row in numpy's convention, which is the transpose of the
// library's.
struct rot_record {
  double axis[3];
  double angle;
  std::vector<double> r;
};

struct reference_table {
  std::vector<mat_record> mats;
  std::vector<rot_record> rots;
};

// A failed extraction leaves the stream in its failed state and makes the later ones fail too, so
// the caller needs only one check after the last field.
std::vector<double> take(std::istringstream& in, int count) {
  std::vector<double> out(static_cast<size_t>(count));
  for (double& x : out) in >> x;
  return out;
}

// The local static is filled by the first caller and shared afterwards. If the file cannot be
// opened, getline fails at once and the table stays empty.
const reference_table& table() {
  static const reference_table t = [] {
    reference_table r;
    std::ifstream file(std::string(RUVIDEZ_SOURCE_DIR) + "/tests/math/fixtures/matrix_table.txt");
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      // Lines starting with any other word, and blank ones, are skipped.
      if (kind == "mat") {
        mat_record m;
        in >> m.n;
        const int nn = m.n * m.n;
        m.a = take(in, nn);
        m.b = take(in, nn);
        m.v = take(in, m.n);
        m.ab = take(in, nn);
        m.av = take(in, m.n);
        m.va = take(in, m.n);
        in >> m.det;
        m.inv = take(in, nn);
        // Keeps the record only if each field was read. Reaching the end of the line right after
        // the last number does not count as a failure.
        if (in) r.mats.push_back(m);
      } else if (kind == "rot") {
        rot_record q;
        in >> q.axis[0] >> q.axis[1] >> q.axis[2] >> q.angle;
        q.r = take(in, 9);
        if (in) r.rots.push_back(q);
      }
    }
    return r;
  }();
  return t;
}

// Writes through (i, j), so the row order of the table is independent of the storage order;
// passing the values to the pointer constructor would transpose the matrix. Values are rounded to
// the element type here.
template <class M>
M from_rows(const std::vector<double>& rows) {
  constexpr int n = detail::mat_traits<M>::n;
  M a;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) a(i, j) = static_cast<detail::mat_elem<M>>(rows[static_cast<size_t>(i * n + j)]);
  }
  return a;
}

template <class V>
V vec_from(const std::vector<double>& c) {
  V v;
  for (int i = 0; i < detail::vec_traits<V>::n; ++i) v[i] = static_cast<detail::vec_elem<V>>(c[static_cast<size_t>(i)]);
  return v;
}

double max_abs(const std::vector<double>& x) {
  double m = 0.0;
  for (double e : x) m = std::fmax(m, std::fabs(e));
  return m;
}

// Relative to the largest entry of the expected value: a float result holds
// about 6 significant digits through a few roundings.
template <class T>
constexpr double tolerance() {
  return sizeof(T) == 4 ? 2e-5 : 1e-12;
}

template <class M>
void expect_matrix_near(const M& got, const std::vector<double>& rows, double tol, const std::string& what) {
  constexpr int n = detail::mat_traits<M>::n;
  // The floor of 1 makes the tolerance absolute for small results. With a largest entry of 250,
  // the float tolerance 2e-5 allows an error of 0.005 in each entry.
  const double scale = std::fmax(1.0, max_abs(rows));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(static_cast<double>(got(i, j)), rows[static_cast<size_t>(i * n + j)], tol * scale)
          << what << " entry (" << i << ", " << j << ")";
    }
  }
}

template <class V>
void expect_vector_near(const V& got, const std::vector<double>& c, double tol, const std::string& what) {
  const double scale = std::fmax(1.0, max_abs(c));
  for (int i = 0; i < detail::vec_traits<V>::n; ++i) {
    EXPECT_NEAR(static_cast<double>(got[i]), c[static_cast<size_t>(i)], tol * scale) << what << " component " << i;
  }
}

template <class M>
class MatrixAgainstNumpy : public ::testing::Test {};

using matrix_types = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(MatrixAgainstNumpy, matrix_types);

TYPED_TEST(MatrixAgainstNumpy, ProductsDeterminantAndInverse) {
  using M = TypeParam;
  using V = detail::mat_vec<M>;
  using T = detail::mat_elem<M>;
  constexpr int n = detail::mat_traits<M>::n;
  const double tol = tolerance<T>();
  int seen = 0;
  for (const mat_record& rec : table().mats) {
    // The table mixes the sizes, and each typed test picks out its own.
    if (rec.n != n) continue;
    ++seen;
    const std::string what = "matrix record " + std::to_string(seen);
    M a = from_rows<M>(rec.a);
    const M b = from_rows<M>(rec.b);
    const V v = vec_from<V>(rec.v);
    expect_matrix_near(a * b, rec.ab, tol, what + " A*B");
    expect_vector_near(a * v, rec.av, tol, what + " A*v");
    expect_vector_near(v * a, rec.va, tol, what + " v*A");
    // |det| is bounded by the product of the row lengths (Hadamard).
    double bound = 1.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += rec.a[static_cast<size_t>(i * n + j)] * rec.a[static_cast<size_t>(i * n + j)];
      bound *= std::sqrt(s);
    }
    // The determinant is a sum of products that can cancel, so its rounding error follows the size
    // of those products and not the possibly tiny result. That is why the tolerance scales with
    // bound.
    EXPECT_NEAR(static_cast<double>(a.det()), rec.det, tol * std::fmax(1.0, bound)) << what << " det";
    expect_matrix_near(a.inverse(), rec.inv, tol, what + " inverse");
    M c = a;
    c *= b;
    expect_matrix_near(c, rec.ab, tol, what + " A*=B");
  }
  // Without this count a missing table would leave the loop with nothing to do and the test would
  // pass.
  EXPECT_EQ(seen, 12) << "reference table missing or short";
}

// V is the vector type belonging to M, so axis and angle are rounded to the element type before
// the call.
template <class M>
void check_rotations() {
  using V = detail::mat_vec<M>;
  using T = detail::mat_elem<M>;
  int seen = 0;
  for (const rot_record& rec : table().rots) {
    ++seen;
    const V axis(static_cast<T>(rec.axis[0]), static_cast<T>(rec.axis[1]), static_cast<T>(rec.axis[2]));
    const M r = rotmat_from_axisangle(axis, static_cast<T>(rec.angle));
    // Ours turns column vectors by -angle: it is the transpose of numpy's matrix.
    std::vector<double> transposed(9);
    for (int i = 0; i < 3; ++i) {
      // Reads the reference with its indices swapped: entry (0, 1) is compared with the value at
      // index 3.
      for (int j = 0; j < 3; ++j) transposed[static_cast<size_t>(i * 3 + j)] = rec.r[static_cast<size_t>(j * 3 + i)];
    }
    // Single-precision sine and cosine in both forms.
    expect_matrix_near(r, transposed, 2e-6, "rotation " + std::to_string(seen));
  }
  EXPECT_EQ(seen, 12) << "reference table missing or short";
}

TEST(RotationAgainstNumpy, FloatAndDoubleAxisAngle) {
  check_rotations<cumat3f>();
  check_rotations<cumat3>();
}

}  // namespace
