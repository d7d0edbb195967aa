// The host engine's sample planes and their parallel evaluation (sampling.hpp).
#include "levelset/detail/host_engine/sampling.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

std::atomic<long> steps_performed{0};

// A rectangle of sample points (xs[i], ys[j], zc), i < w, j < h, stored at out[i + w*j].
struct segment {
  const float* xs;
  long w;
  const float* ys;
  long h;
  float zc;
  float* out;
  long first;  // index of its first point in the job's concatenated points
};

constexpr int batch_points = 256;

// The segments of one evaluation, shared out among the workers in chunks of
// consecutive points; each worker feeds its lanes batch by batch.
struct evaluation_job {
  segment seg[7];
  int nseg = 0;
  long total = 0;
  long chunk = batch_points;
  std::atomic<long> next{0};
  evaluator eval;

  void add(const float* xs, long w, const float* ys, long h, float zc, float* out) {
    seg[nseg] = {xs, w, ys, h, zc, out, total};
    total += w * h;
    ++nseg;
  }

  void operator()(int) {
    alignas(64) lanes_state lanes;
    eval.lanes->reset(&lanes);
    alignas(64) float bx[batch_points];
    alignas(64) float by[batch_points];
    alignas(64) float bz[batch_points];
    for (;;) {
      long c = next.fetch_add(chunk);
      if (c >= total) break;
      const long end = std::min(c + chunk, total);
      int s = 0;
      while (c < end) {
        while (c >= seg[s].first + seg[s].w * seg[s].h) ++s;
        const segment& g = seg[s];
        const long q0 = c - g.first;
        const long q1 = std::min(end - g.first, g.w * g.h);
        long i = q0 % g.w;
        long j = q0 / g.w;
        const int n = static_cast<int>(q1 - q0);
        for (int m = 0; m < n; ++m) {
          bx[m] = g.xs[i];
          by[m] = g.ys[j];
          bz[m] = g.zc;
          if (++i == g.w) {
            i = 0;
            ++j;
          }
        }
        eval.lanes->feed(&lanes, eval.params, bx, by, bz, g.out + q0, n);
        c += n;
      }
    }
    eval.lanes->drain(&lanes, eval.params);
    add_power_steps(lanes.steps_total);
  }
};

// The grid lines as mtgetcube forms them, and the centres as mtcube::get_point does.
void lines(float lower, float upper, long n, float* at, float* mid) {
  const float h = (upper - lower) / static_cast<float>(n);
  for (long m = 0; m <= n; ++m) at[m] = lower + static_cast<float>(static_cast<int>(m)) * h;
  for (long m = 0; m < n; ++m) mid[m] = (at[m] + at[m + 1]) * 0.5f;
}

}  // namespace

const lane_evaluator& lane_evaluator_for(devmath::host_isa isa) {
  switch (isa) {
#define RUVIDEZ_HOST_ISA(name)  \
  case devmath::host_isa::name: \
    return lane_evaluator_##name;
#include "ruvidez/host_isas.inc"
#undef RUVIDEZ_HOST_ISA
    default: break;
  }
  return lane_evaluator_portable;
}

evaluator make_evaluator(const main_functionpars& fp, mt_power_map map) {
  evaluator e;
  e.params.niter = fp.niter;
  e.params.level = fp.level;
  e.params.bailout = fp.bailout;
  e.params.map = map;
  e.lanes = &lane_evaluator_for(devmath::active_host_isa());
  return e;
}

void on_every_worker(int members, void (*body)(void* context, int member), void* context) {
  struct call {
    void (*body)(void*, int);
    void* context;
    static void run(void* self, unsigned int member) {
      const call* c = static_cast<const call*>(self);
      c->body(c->context, static_cast<int>(member));
    }
  };
  call c{body, context};
  cuda_standin::run_blocks(static_cast<unsigned int>(members), &call::run, &c);
}

void add_power_steps(long steps) { steps_performed.fetch_add(steps, std::memory_order_relaxed); }

long power_steps() { return steps_performed.load(std::memory_order_relaxed); }

sample_planes::~sample_planes() { delete[] storage; }

bool sample_planes::allocate(const marchingtet_pars& pars) {
  nx = pars.nx;
  ny = pars.ny;
  nz = pars.nz;
  const long plane_corners = (nx + 1) * (ny + 1);
  const long plane_cells = nx * ny;
  const long floats = (nx + 1) + nx + (ny + 1) + ny + (nz + 1) + nz + 2 * plane_corners + 3 * plane_cells +
                      nx * (ny + 1) + (nx + 1) * ny;
  storage = new (std::nothrow) float[static_cast<size_t>(floats)];
  if (storage == nullptr) return false;
  float* at = storage;
  auto take = [&at](long n) {
    float* p = at;
    at += n;
    return p;
  };
  X = take(nx + 1);
  XM = take(nx);
  Y = take(ny + 1);
  YM = take(ny);
  Z = take(nz + 1);
  ZM = take(nz);
  corner[0] = take(plane_corners);
  corner[1] = take(plane_corners);
  zface[0] = take(plane_cells);
  zface[1] = take(plane_cells);
  centre = take(plane_cells);
  yface = take(nx * (ny + 1));
  xface = take((nx + 1) * ny);
  lines(pars.lowercorner.x, pars.uppercorner.x, nx, X, XM);
  lines(pars.lowercorner.y, pars.uppercorner.y, ny, Y, YM);
  lines(pars.lowercorner.z, pars.uppercorner.z, nz, Z, ZM);
  return true;
}

void sample_planes::evaluate(long k, bool first, const evaluator& eval, int members) {
  evaluation_job job;
  if (first) {
    job.add(X, nx + 1, Y, ny + 1, Z[k], corner[0]);
    job.add(XM, nx, YM, ny, Z[k], zface[0]);
  }
  job.add(X, nx + 1, Y, ny + 1, Z[k + 1], corner[1]);
  job.add(XM, nx, YM, ny, Z[k + 1], zface[1]);
  job.add(XM, nx, YM, ny, ZM[k], centre);
  job.add(XM, nx, Y, ny + 1, ZM[k], yface);
  job.add(X, nx + 1, YM, ny, ZM[k], xface);
  job.eval = eval;
  job.chunk = std::max(32L, std::min<long>(batch_points, job.total / (16L * members) + 1));
  on_every_worker(members, job);
}

void sample_planes::next_plane() {
  std::swap(corner[0], corner[1]);
  std::swap(zface[0], zface[1]);
}

void sample_planes::load_cell(long i, long j, long k, mtcube& cube) const {
  cube.corner0 = cuvec3f(X[i], Y[j], Z[k]);
  cube.corner1 = cuvec3f(X[i + 1], Y[j + 1], Z[k + 1]);
  const long cw = nx + 1;
  float* f = cube.fvals;
  const float* c0 = corner[0];
  const float* c1 = corner[1];
  f[0] = c0[i + cw * j];
  f[1] = c0[i + 1 + cw * j];
  f[2] = c0[i + 1 + cw * (j + 1)];
  f[3] = c0[i + cw * (j + 1)];
  f[4] = c1[i + cw * j];
  f[5] = c1[i + 1 + cw * j];
  f[6] = c1[i + 1 + cw * (j + 1)];
  f[7] = c1[i + cw * (j + 1)];
  f[8] = centre[i + nx * j];
  f[9] = yface[i + nx * j];
  f[10] = yface[i + nx * (j + 1)];
  f[11] = xface[i + cw * j];
  f[12] = xface[i + 1 + cw * j];
  f[13] = zface[0][i + nx * j];
  f[14] = zface[1][i + nx * j];
}

long evaluate_points(const main_functionpars& fp, mt_power_map map, const float* x, const float* y, const float* z,
                     float* out, long count) {
  const evaluator e = make_evaluator(fp, map);
  alignas(64) lanes_state lanes;
  e.lanes->reset(&lanes);
  for (long q = 0; q < count; q += batch_points) {
    const int n = static_cast<int>(std::min<long>(batch_points, count - q));
    e.lanes->feed(&lanes, e.params, x + q, y + q, z + q, out + q, n);
  }
  e.lanes->drain(&lanes, e.params);
  add_power_steps(lanes.steps_total);
  return lanes.steps_total;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
