// The host engine's walk over the grid: sample planes, their parallel
// evaluation, and the per-plane triangle extraction into the kernels' slots.
// See host_engine.hpp for what is computed and why it equals the kernels.
#if !defined(RUVIDEZ_BACKEND_CUDA)

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

#include "cuda_standin/launch.hpp"
#include "levelset/host_engine/host_engine.hpp"
#include "levelset/host_engine/host_engine_lanes.hpp"
#include "levelset/kelcufracls_mtcube.hpp"
#include "math/kelcu_devmath.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

void lanes_reset(lanes_state* s) {
  s->busy = 0;
  s->steps_total = 0;
}

namespace {

std::atomic<long> steps_performed{0};

enum class pass_kind { area, count, fill };

// Runs body(member) once for every member of the stand-in's pool and returns
// when all have finished. Members pull their work from shared counters.
template <class Body>
void on_every_worker(int members, Body& body) {
  struct thunk {
    static void run(void* context, unsigned int member) { (*static_cast<Body*>(context))(static_cast<int>(member)); }
  };
  cuda_standin::run_blocks(static_cast<unsigned int>(members), &thunk::run, &body);
}

struct evaluator {
  lane_params params;
  bool avx2;

  void feed(lanes_state* s, const float* x, const float* y, const float* z, float* out, int count) const {
    if (avx2) {
      lanes_feed_avx2(s, params, x, y, z, out, count);
    } else {
      lanes_feed_sse2(s, params, x, y, z, out, count);
    }
  }
  void drain(lanes_state* s) const {
    if (avx2) {
      lanes_drain_avx2(s, params);
    } else {
      lanes_drain_sse2(s, params);
    }
  }
};

evaluator make_evaluator(const main_functionpars& fp, bool fast_power) {
  evaluator e;
  e.params.niter = fp.niter;
  e.params.level = fp.level;
  e.params.bailout = fp.bailout;
  e.params.fast_power = fast_power ? 1 : 0;
  e.avx2 = devmath::active_host_isa() == devmath::host_isa::avx2;
  return e;
}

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
    lanes_reset(&lanes);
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
        eval.feed(&lanes, bx, by, bz, g.out + q0, n);
        c += n;
      }
    }
    eval.drain(&lanes);
    steps_performed.fetch_add(lanes.steps_total, std::memory_order_relaxed);
  }
};

// The cell points of the 24 tetrahedra, read once from mt_tetrahedron_point
// (which rebuilds its table on every call).
struct tetrahedron_table {
  int point[24][4];
};

const tetrahedron_table& tetrahedra() {
  static const tetrahedron_table table = [] {
    tetrahedron_table t{};
    for (int k = 0; k < 24; ++k) {
      for (int m = 0; m < 4; ++m) t.point[k][m] = mt_tetrahedron_point(k, m);
    }
    return t;
  }();
  return table;
}

// Everything one launch needs: the grid's coordinates, the sample planes and the outputs.
struct grid_walk {
  marchingtet_pars pars;
  pass_kind kind;
  long stride;
  int members;
  evaluator eval;

  long nx, ny, nz;
  float* storage = nullptr;
  float *X, *XM, *Y, *YM, *Z, *ZM;  // grid lines and cell-centre lines
  float* corner[2];                 // corners on z = Z[k] and Z[k+1]: (nx+1) x (ny+1)
  float* zface[2];                  // face centres on z = Z[k] and Z[k+1]: nx x ny
  float* centre;                    // cell centres: nx x ny
  float* yface;                     // centres of the faces normal to y: nx x (ny+1)
  float* xface;                     // centres of the faces normal to x: (nx+1) x ny

  float* areas = nullptr;
  int* counts = nullptr;
  long* cursor = nullptr;
  float* triangles = nullptr;

  ~grid_walk() {
    delete[] storage;
    delete[] cursor;
  }

  bool allocate() {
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
    return true;
  }

  // The grid lines as mtgetcube forms them, and the centres as mtcube::get_point does.
  static void lines(float lower, float upper, long n, float* at, float* mid) {
    const float h = (upper - lower) / static_cast<float>(n);
    for (long m = 0; m <= n; ++m) at[m] = lower + static_cast<float>(static_cast<int>(m)) * h;
    for (long m = 0; m < n; ++m) mid[m] = (at[m] + at[m + 1]) * 0.5f;
  }

  void evaluate(evaluation_job& job) {
    job.eval = eval;
    job.chunk = std::max(32L, std::min<long>(batch_points, job.total / (16L * members) + 1));
    on_every_worker(members, job);
  }

  // Gathers cell (i, j) of the current plane k into cube, as mtgetcube and eval_function would leave it.
  bool load_cell(long i, long j, long k, mtcube& cube) const {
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
    // All 15 strictly of one sign: no tetrahedron is cut and none is a face case.
    bool negative = true;
    bool positive = true;
    for (int m = 0; m < 15; ++m) {
      negative = negative && f[m] < 0.0f;
      positive = positive && f[m] > 0.0f;
    }
    return !(negative || positive);
  }

  // The kernel's own step for cell (i, j, k), whose thread owns slot.
  void process_cell(long i, long j, long k, long slot, mtcube& cube) const {
    const bool cut = load_cell(i, j, k, cube);
    switch (kind) {
      case pass_kind::area: areas[slot] = areas[slot] + (cut ? cell_area(cube) : 0.0f); break;
      case pass_kind::count: counts[slot] += cut ? cell_count(cube) : 0; break;
      case pass_kind::fill:
        if (cut) cell_fill(cube, cursor[slot]);
        break;
    }
  }

  // The per-tetrahedron inputs of cell cube: tetrahedron k's values (as
  // get_feinds) and, only when it has a triangle, its vertices (as
  // get_tetrahedron, from the cell's 15 points computed once by get_point).
  struct cell_tetrahedra {
    const mtcube& cube;
    const tetrahedron_table& table;
    cuvec3f point[15];
    bool have_points;

    // True when tetrahedron k has a triangle; then fe and tet are set.
    bool cut(int k, tetrahedron_feinds& fe, tetrahedron& tet) {
      for (int m = 0; m < 4; ++m) {
        fe.inds[m] = table.point[k][m];
        fe.vals[m] = cube.fvals[fe.inds[m]];
      }
      if (mt_count_triangles(fe) == 0) return false;
      if (!have_points) {
        for (int i = 0; i < 15; ++i) point[i] = cube.get_point(i);
        have_points = true;
      }
      for (int m = 0; m < 4; ++m) tet.p[m] = point[fe.inds[m]];
      return true;
    }
  };

  // mtcube::count_triangles with the table read once.
  static int cell_count(const mtcube& cube) {
    const tetrahedron_table& table = tetrahedra();
    tetrahedron_feinds fe;
    int n = 0;
    for (int k = 0; k < 24; ++k) {
      for (int m = 0; m < 4; ++m) {
        fe.inds[m] = table.point[k][m];
        fe.vals[m] = cube.fvals[fe.inds[m]];
      }
      n += mt_count_triangles(fe);
    }
    return n;
  }

  // mtcube::count_triarea, skipping the geometry of the tetrahedra without a
  // triangle: for those mt_find_triangles writes nothing and nothing is added,
  // so the sum sees the same additions in the same order.
  static float cell_area(const mtcube& cube) {
    cell_tetrahedra tets{cube, tetrahedra(), {}, false};
    tetrahedron_feinds fe;
    tetrahedron tet;
    triangle t1;
    triangle t2;
    float a = 0.0f;
    for (int k = 0; k < 24; ++k) {
      if (!tets.cut(k, fe, tet)) continue;
      const int n = mt_find_triangles(tet, fe, t1, t2);
      if (n >= 1) a = t1.area() + a;
      if (n == 2) a = a + t2.area();
    }
    return a;
  }

  // mtcube::fill_trianglebuffer with the same skip: a tetrahedron without a
  // triangle writes nothing, and t2 is stored only after being filled.
  void cell_fill(const mtcube& cube, long& offset) const {
    cell_tetrahedra tets{cube, tetrahedra(), {}, false};
    tetrahedron_feinds fe;
    tetrahedron tet;
    triangle t[2];
    for (int k = 0; k < 24; ++k) {
      if (!tets.cut(k, fe, tet)) continue;
      const int n = mt_find_triangles(tet, fe, t[0], t[1]);
      for (int m = 0; m < n; ++m) {
        float* out = triangles + offset;
        for (int v = 0; v < 3; ++v) {
          out[3 * v + 0] = t[m].p[v].x;
          out[3 * v + 1] = t[m].p[v].y;
          out[3 * v + 2] = t[m].p[v].z;
        }
        offset += 9;
      }
    }
  }

  struct extraction_job {
    const grid_walk* walk;
    long k;
    long units;
    long unit_size;
    bool by_rows;
    std::atomic<long> next{0};

    void operator()(int) {
      const grid_walk& w = *walk;
      const long plane = w.nx * w.ny;
      const long first = plane * k;  // index of the plane's first cell
      mtcube cube;
      for (;;) {
        const long u = next.fetch_add(1);
        if (u >= units) break;
        if (by_rows) {
          // Every slot occurs at most once in this plane.
          const long j1 = std::min(w.ny, (u + 1) * unit_size);
          for (long j = u * unit_size; j < j1; ++j) {
            long slot = (first + w.nx * j) % w.stride;
            for (long i = 0; i < w.nx; ++i) {
              w.process_cell(i, j, k, slot, cube);
              if (++slot == w.stride) slot = 0;
            }
          }
        } else {
          // A slot's cells in this plane, in increasing order.
          const long s1 = std::min(w.stride, (u + 1) * unit_size);
          const long base = first % w.stride;
          for (long s = u * unit_size; s < s1; ++s) {
            for (long c = (s - base + w.stride) % w.stride; c < plane; c += w.stride) {
              w.process_cell(c % w.nx, c / w.nx, k, s, cube);
            }
          }
        }
      }
    }
  };

  void extract(long k) {
    extraction_job job;
    job.walk = this;
    job.k = k;
    job.by_rows = nx * ny <= stride;
    const long spread = 8L * members;
    if (job.by_rows) {
      job.unit_size = std::max(1L, ny / spread);
      job.units = (ny + job.unit_size - 1) / job.unit_size;
    } else {
      job.unit_size = std::max(1L, stride / spread);
      job.units = (stride + job.unit_size - 1) / job.unit_size;
    }
    on_every_worker(members, job);
  }

  void run() {
    lines(pars.lowercorner.x, pars.uppercorner.x, nx, X, XM);
    lines(pars.lowercorner.y, pars.uppercorner.y, ny, Y, YM);
    lines(pars.lowercorner.z, pars.uppercorner.z, nz, Z, ZM);
    for (long k = 0; k < nz; ++k) {
      evaluation_job job;
      if (k == 0) {
        job.add(X, nx + 1, Y, ny + 1, Z[0], corner[0]);
        job.add(XM, nx, YM, ny, Z[0], zface[0]);
      }
      job.add(X, nx + 1, Y, ny + 1, Z[k + 1], corner[1]);
      job.add(XM, nx, YM, ny, Z[k + 1], zface[1]);
      job.add(XM, nx, YM, ny, ZM[k], centre);
      job.add(XM, nx, Y, ny + 1, ZM[k], yface);
      job.add(X, nx + 1, YM, ny, ZM[k], xface);
      evaluate(job);
      extract(k);
      std::swap(corner[0], corner[1]);
      std::swap(zface[0], zface[1]);
    }
  }
};

bool run_pass(unsigned int blocks, unsigned int threads, const marchingtet_pars& pars, pass_kind kind, bool fast_power,
              float* areas, int* counts, const long* offsets, float* triangles) {
  const long stride = static_cast<long>(blocks) * static_cast<long>(threads);
  if (stride < 1 || stride > INT_MAX) return false;
  if (pars.nx < 1 || pars.ny < 1 || pars.nz < 1) return false;
  if (static_cast<long>(pars.nx) * static_cast<long>(pars.ny) > INT_MAX) return false;

  grid_walk w;
  w.pars = pars;
  w.kind = kind;
  w.stride = stride;
  w.members = std::max(1, cuda_standin::pool_size());
  w.eval = make_evaluator(pars.fpars, fast_power);
  w.nx = pars.nx;
  w.ny = pars.ny;
  w.nz = pars.nz;
  if (!w.allocate()) return false;
  if (kind == pass_kind::fill) {
    w.cursor = new (std::nothrow) long[static_cast<size_t>(stride)];
    if (w.cursor == nullptr) return false;
    for (long t = 0; t < stride; ++t) w.cursor[t] = offsets[t];
    w.triangles = triangles;
  }
  if (kind == pass_kind::area) {
    w.areas = areas;
    for (long t = 0; t < stride; ++t) areas[t] = 0.0f;
  }
  if (kind == pass_kind::count) {
    w.counts = counts;
    for (long t = 0; t < stride; ++t) counts[t] = 0;
  }
  w.run();
  return true;
}

}  // namespace

bool areacount(unsigned int blocks, unsigned int threads, marchingtet_pars pars, float* partialareas) {
  return run_pass(blocks, threads, pars, pass_kind::area, false, partialareas, nullptr, nullptr, nullptr);
}

bool tricount(unsigned int blocks, unsigned int threads, marchingtet_pars pars, int* counts) {
  return run_pass(blocks, threads, pars, pass_kind::count, false, nullptr, counts, nullptr, nullptr);
}

bool meshfill(unsigned int blocks, unsigned int threads, marchingtet_pars pars, const long* offsets, float* triangles) {
  return run_pass(blocks, threads, pars, pass_kind::fill, false, nullptr, nullptr, offsets, triangles);
}

bool areacount_fastpower(unsigned int blocks, unsigned int threads, marchingtet_pars pars, float* partialareas) {
  return run_pass(blocks, threads, pars, pass_kind::area, true, partialareas, nullptr, nullptr, nullptr);
}

bool tricount_fastpower(unsigned int blocks, unsigned int threads, marchingtet_pars pars, int* counts) {
  return run_pass(blocks, threads, pars, pass_kind::count, true, nullptr, counts, nullptr, nullptr);
}

bool meshfill_fastpower(unsigned int blocks, unsigned int threads, marchingtet_pars pars, const long* offsets,
                        float* triangles) {
  return run_pass(blocks, threads, pars, pass_kind::fill, true, nullptr, nullptr, offsets, triangles);
}

long evaluate_points(const main_functionpars& fp, bool fast_power, const float* x, const float* y, const float* z,
                     float* out, long count) {
  const evaluator e = make_evaluator(fp, fast_power);
  alignas(64) lanes_state lanes;
  lanes_reset(&lanes);
  for (long q = 0; q < count; q += batch_points) {
    const int n = static_cast<int>(std::min<long>(batch_points, count - q));
    e.feed(&lanes, x + q, y + q, z + q, out + q, n);
  }
  e.drain(&lanes);
  steps_performed.fetch_add(lanes.steps_total, std::memory_order_relaxed);
  return lanes.steps_total;
}

long power_steps() { return steps_performed.load(std::memory_order_relaxed); }

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez

#endif
