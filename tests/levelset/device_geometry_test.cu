// Kernels place a cell's corners and its cut points at the bits host code
// gives them: each product and sum rounds on its own on the device too
// (math/unfused.hpp), where nvcc would otherwise fuse lower + m*h and the
// cut point's weighted sum into multiply-adds. The indexed mesh relies on
// it: it takes the cells' values from a kernel and forms the positions on
// the host, and must hold the mesh pass's triangles bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "levelset/grid.hpp"
#include "support/device_vector.hpp"
#include "support/grids.hpp"
#include "support/test_support.hpp"
#include "util/launch.hpp"

namespace {

using ruvidez::cuvec3f;
using namespace ruvidez::fractallevelset;

// Per cell: its two corners and the cuts of the edges from corner 0 to
// corner 6 and from corner 1 to corner 7 at the given values: 12 floats.
RUVIDEZ_HD inline void cell_geometry(const marchingtet_pars& pars, long I, const float* f, float* out) {
  mtcube cube;
  mtgetcube(pars, I, cube);
  const cuvec3f p[4] = {cube.corner0, cube.corner1, mt_cut_point(cube.get_point(0), cube.get_point(6), f[0], f[1]),
                        mt_cut_point(cube.get_point(1), cube.get_point(7), f[2], f[3])};
  for (int v = 0; v < 4; ++v) {
    out[3 * v] = p[v].x;
    out[3 * v + 1] = p[v].y;
    out[3 * v + 2] = p[v].z;
  }
}

RUVIDEZ_KERNEL void cell_geometry_kf(marchingtet_pars pars, const float* values, float* out, long cells) {
  const long I = static_cast<long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (I < cells) cell_geometry(pars, I, values + 4 * I, out + 12 * I);
}

TEST(DeviceGeometry, CornersAndCutPointsHaveTheHostsBits) {
  RUVIDEZ_REQUIRE_DEVICE();
  // Boxes whose steps are not powers of two, off-centre and lopsided, so that
  // a fused multiply-add would round differently in many cells.
  const marchingtet_pars grids[] = {
      ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 17, 13, 11, 0, 1.0f),
      ruvidez_test::grid({-1.1f, -0.7f, -1.3f}, {0.9f, 1.3f, 0.5f}, 23, 19, 7, 0, 1.0f),
      ruvidez_test::grid({0.1f, 0.3f, -0.3f}, {0.7f, 0.31f, 1.7f}, 31, 3, 29, 0, 1.0f),
  };
  for (const marchingtet_pars& pars : grids) {
    const long cells = static_cast<long>(pars.nx) * pars.ny * pars.nz;
    std::vector<float> values(4 * cells);
    for (long i = 0; i < 4 * cells; ++i) {
      // Values of either sign and of many sizes, so that the cuts fall everywhere along the edges.
      values[i] = static_cast<float>((i * 2654435761L) % 2001 - 1000) / 997.0f;
      if (i % 4 == 1 || i % 4 == 3) values[i] = values[i - 1] > 0.0f ? -0.3f - values[i] : 0.7f - values[i];
    }
    std::vector<float> host(12 * cells);
    for (long I = 0; I < cells; ++I) cell_geometry(pars, I, values.data() + 4 * I, host.data() + 12 * I);
    ruvidez_test::device_vector<float> dvalues(values);
    ruvidez_test::device_vector<float> dout(std::vector<float>(12 * cells, -1.0f));
    ASSERT_EQ(ruvidez::launch_checked(cell_geometry_kf, (cells + 255) / 256, 256)(pars, dvalues.ptr, dout.ptr, cells),
              cudaSuccess);
    const std::vector<float> device = dout.read();
    long differing = 0;
    for (long i = 0; i < 12 * cells; ++i) differing += std::memcmp(&host[i], &device[i], sizeof(float)) != 0;
    EXPECT_EQ(differing, 0) << pars.nx << " x " << pars.ny << " x " << pars.nz << ": floats whose bits differ";
  }
}

}  // namespace
