// The math types inside a kernel: one function exercising the vector and
// matrix family, the scalar helpers, both complex types and the float hashes
// runs once on the device and once on the host. On the host backend the two
// must agree bit for bit; on a GPU, where multiply-adds may fuse, to rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "math/cuvec2.hpp"
#include "math/cuvec3f.hpp"
#include "math/cuvec4.hpp"
#include "math/cuvec4f.hpp"
#include "math/cuvec4i.hpp"
#include "math/kelcu_comp128.hpp"
#include "math/kelcu_comp64.hpp"
#include "math/kelcumath.hpp"
#include "random/kelcufhash.hpp"
#include "support/test_support.hpp"
#include "util/launch.hpp"

namespace {

using namespace ruvidez;

struct family_results {
  cuvec3f cross;
  float norm;
  cumat3f rot;
  cumat3f inv3;
  cumat4 inv4;
  double det4f;
  cuvec2 turned;
  cuvec4i quotient;
  cmp::cucomp128 sine;
  cmp::cucomp64 power;
  float hash;
  double angle;
  int tdiv;
  long lmod;
};

RUVIDEZ_HD inline void compute_family(const double* in, family_results& r) {
  const cuvec3f a(static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]));
  const cuvec3f b(static_cast<float>(in[3]), static_cast<float>(in[4]), static_cast<float>(in[5]));
  r.cross = cuvec3f_cross(a, b) + 2.0f * a - b / 3.0f;
  r.norm = cuvec3f_norm(cuvec3f_proj(a, b));
  r.rot = rotmat_from_axisangle(a, static_cast<float>(in[6]));
  cumat3f m = r.rot * hodge_dual(b) + cumat3f_eye();
  r.inv3 = m.inverse();
  cumat4 m4(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[1], in[3], in[5], in[7], 1, 0, 0, 2);
  r.inv4 = m4.inverse();
  cumat4f m4f(static_cast<float>(in[0]), 1, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, static_cast<float>(in[7]));
  r.det4f = static_cast<double>(m4f.det());
  r.turned = cumat2_rot_from_angle(in[6]) * cuvec2(in[0], in[1]);
  r.quotient = cuvec4i(7, -7, 9, -9) / cuvec4i(2, 2, -4, -4) + (-cuvec4i(1, 2, 3, 4));
  r.sine = cmp::sin(cmp::cucomp128(in[0], in[1])) * cmp::cucomp128(in[2], in[3]);
  r.power = cmp::pow(cmp::cucomp64(static_cast<float>(in[4]), static_cast<float>(in[5])), cmp::cucomp64(0.5f, 0.25f));
  r.hash = random::fhash::fhash4d_su(static_cast<float>(in[0]), static_cast<float>(in[1]), static_cast<float>(in[2]),
                                     static_cast<float>(in[3]));
  r.angle = arg(in[1], in[2]) + argf(static_cast<float>(in[3]), static_cast<float>(in[4]));
  r.tdiv = truediv(-17, 5) + mod(-17, 5);
  r.lmod = mod(-10000000000L, 30000000000L) + truediv(10000000000L, -3L);
}

RUVIDEZ_KERNEL void compute_family_kf(const double* in, family_results* out) {
  if (blockIdx.x == 0 && threadIdx.x == 0) compute_family(in, *out);
}

template <class T>
void expect_close(const T* got, const T* want, int count, double tol, const char* what) {
  for (int k = 0; k < count; ++k) {
    const double g = static_cast<double>(got[k]), w = static_cast<double>(want[k]);
    EXPECT_NEAR(g, w, tol * std::fmax(1.0, std::fabs(w))) << what << "[" << k << "]";
  }
}

TEST(DeviceMath, KernelResultsMatchTheHost) {
  RUVIDEZ_REQUIRE_DEVICE();
  const double in[8] = {0.7, -1.3, 2.1, 0.4, 1.9, -0.6, 0.85, 1.7};
  // Zeroed first, so that padding bytes compare equal too.
  family_results host, dev;
  std::memset(static_cast<void*>(&host), 0, sizeof(host));
  std::memset(static_cast<void*>(&dev), 0, sizeof(dev));
  compute_family(in, host);

  double* din = nullptr;
  family_results* dout = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&din), sizeof(in)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dout), sizeof(family_results)), cudaSuccess);
  cudaMemcpy(din, in, sizeof(in), cudaMemcpyHostToDevice);
  cudaMemcpy(dout, &dev, sizeof(dev), cudaMemcpyHostToDevice);
  launch(compute_family_kf, 1, 32)(din, dout);
  cudaDeviceSynchronize();
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaMemcpy(&dev, dout, sizeof(dev), cudaMemcpyDeviceToHost);
  cudaFree(din);
  cudaFree(dout);

#if defined(RUVIDEZ_BACKEND_CUDA)
  // Fused multiply-adds and the device math library: agreement to rounding.
  expect_close(&dev.cross.x, &host.cross.x, 3, 1e-5, "cross");
  expect_close(&dev.norm, &host.norm, 1, 1e-5, "norm");
  expect_close(dev.rot.m, host.rot.m, 9, 1e-5, "rot");
  expect_close(dev.inv3.m, host.inv3.m, 9, 1e-4, "inv3");
  expect_close(dev.inv4.m, host.inv4.m, 16, 1e-12, "inv4");
  expect_close(&dev.det4f, &host.det4f, 1, 1e-6, "det4f");
  expect_close(&dev.turned.x, &host.turned.x, 2, 1e-6, "turned");
  expect_close(&dev.sine.re, &host.sine.re, 2, 1e-12, "sine");
  expect_close(&dev.power.re, &host.power.re, 2, 1e-5, "power");
  expect_close(&dev.angle, &host.angle, 1, 1e-6, "angle");
  EXPECT_GE(dev.hash, 0.0f);
  EXPECT_LT(dev.hash, 1.0f);
  EXPECT_EQ(std::memcmp(&dev.quotient, &host.quotient, sizeof(cuvec4i)), 0);
  EXPECT_EQ(dev.tdiv, host.tdiv);
  EXPECT_EQ(dev.lmod, host.lmod);
#else
  EXPECT_EQ(std::memcmp(&dev, &host, sizeof(family_results)), 0) << "the host backend runs the same code";
#endif
  EXPECT_EQ(host.tdiv, -4 + 3);
  EXPECT_EQ(host.lmod, 20000000000L - 3333333334L);
  EXPECT_EQ(host.quotient.x, 3 - 1);
  EXPECT_EQ(host.quotient.w, 2 - 4);
}

}  // namespace
