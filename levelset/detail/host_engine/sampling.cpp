// The host engine's sample planes and their parallel evaluation (sampling.hpp).
#include "levelset/detail/host_engine/sampling.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/banded_units.hpp"
#include "levelset/detail/host_engine/double_lanes.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

namespace {

// The engine's counters (host_engine.hpp), summed over every thread.
struct atomic_counters {
  std::atomic<long> points{0}, steps{0}, skipped{0}, escapes{0}, cycles{0}, mirrored{0}, reused{0};
};

atomic_counters& totals() {
  static atomic_counters t;
  return t;
}

void add(std::atomic<long>& to, long n) { to.fetch_add(n, std::memory_order_relaxed); }
long read(const std::atomic<long>& from) { return from.load(std::memory_order_relaxed); }

// A rectangle of sample points (xs[i], ys[j], zc), i < w, j < h, stored at
// out[(i + w*j) * sets] on (the job's sets, each sample's counts side by side). The columns cols[0 ... ncols - 1] are
// evaluated; each column i of mcols then takes column w - 1 - i's values where the lanes' verdict (verdicts[i + w*j],
// one for all the counts, kept only when there are such columns) allows it.
template <class R>
struct segment {
  const R* xs;
  long w;
  const long* cols;
  long ncols;
  const long* mcols;
  long nm;
  const R* ys;
  long h;
  R zc;
  R* out;
  unsigned char* verdicts;
};

constexpr int batch_points = 256;

// What evaluates one worker's points as they come, in scalar R: the float
// lanes take them into free lanes and write each value when its point
// finishes; the double lanes take lists, so the double feed gathers the
// points into batches and writes their values (and verdicts, where asked)
// back to their places. finish() writes what is still pending. A point's
// value is the same bits however the points are batched (the lanes are
// independent).
template <class R>
struct point_feed;

template <>
struct point_feed<float> {
  const evaluator& eval;
  alignas(64) lanes_state lanes;
  bool fed = false;

  explicit point_feed(const evaluator& e) : eval(e) { eval.lanes->reset(&lanes); }

  void feed(const float* x, const float* y, const float* z, float* const* out, unsigned char* const* verdicts, int n) {
    eval.lanes->feed(&lanes, eval.params, x, y, z, out, verdicts, n);
    fed = true;
  }

  void finish() {
    if (!fed) return;
    eval.lanes->drain(&lanes, eval.params);
    add_lane_counts(lanes.counts);
  }
};

template <>
struct point_feed<double> {
  const double_evaluator& eval;
  alignas(64) double x[batch_points];
  alignas(64) double y[batch_points];
  alignas(64) double z[batch_points];
  alignas(64) double values[batch_points];
  unsigned char verdict[batch_points];
  double* out[batch_points];
  unsigned char* verdict_at[batch_points];
  int n = 0;
  bool with_verdicts = false;

  explicit point_feed(const double_evaluator& e) : eval(e) {}

  void feed(const double* px, const double* py, const double* pz, double* const* to, unsigned char* const* verdicts,
            int count) {
    for (int m = 0; m < count; ++m) {
      if (n == batch_points) flush();
      x[n] = px[m];
      y[n] = py[m];
      z[n] = pz[m];
      out[n] = to[m];
      verdict_at[n] = verdicts == nullptr ? nullptr : verdicts[m];
      with_verdicts |= verdict_at[n] != nullptr;
      ++n;
    }
  }

  void finish() { flush(); }

  // The double lanes on the gathered points (have_double_lanes() holds).
  void flush() {
    if (n == 0) return;
#if defined(__x86_64__)
    if (with_verdicts) {
      evaluate_double_lanes_avx512(eval.fp, eval.map, x, y, z, values, verdict, n);
    } else {
      evaluate_double_lanes_avx512(eval.fp, eval.map, x, y, z, values, n);
    }
#endif
    for (int m = 0; m < n; ++m) {
      *out[m] = values[m];
      if (verdict_at[m] != nullptr) *verdict_at[m] = verdict[m];
    }
    n = 0;
    with_verdicts = false;
  }
};

// The segments of one evaluation, shared out among the workers row by row
// (banded_units.hpp): unit u is row u / pieces of every segment, its
// evaluated columns from (u % pieces) * batch_points, one batch of each
// segment for the worker's feed.
template <class R>
struct evaluation_job {
  segment<R> seg[7];
  int nseg = 0;
  long sets = 1;  // the iteration counts read: each sample's values side by side
  long rows = 0;
  long pieces = 1;
  banded_units units;
  evaluator_of<R> eval;

  void add(const R* xs, long w, const typename sample_planes_of<R>::columns& c, const R* ys, long h, R zc, R* out,
           unsigned char* verdicts) {
    seg[nseg] = {xs,
                 w,
                 c.evaluated,
                 c.nevaluated,
                 c.mirrored,
                 c.nmirrored,
                 ys,
                 h,
                 zc,
                 out,
                 c.nmirrored > 0 ? verdicts : nullptr};
    rows = std::max(rows, h);
    pieces = std::max(pieces, (c.nevaluated + batch_points - 1) / batch_points);
    ++nseg;
  }

  void operator()(int) {
    point_feed<R> points(eval);
    alignas(64) R bx[batch_points];
    alignas(64) R by[batch_points];
    alignas(64) R bz[batch_points];
    R* bo[batch_points];
    unsigned char* bv[batch_points];
    for (long u = units.take(); u >= 0; u = units.take()) {
      const long j = u / pieces;
      const long c0 = (u % pieces) * batch_points;
      for (int s = 0; s < nseg; ++s) {
        const segment<R>& g = seg[s];
        if (j >= g.h || c0 >= g.ncols) continue;
        const int n = static_cast<int>(std::min<long>(batch_points, g.ncols - c0));
        for (int m = 0; m < n; ++m) {
          const long i = g.cols[c0 + m];
          const long at = i + g.w * j;
          bx[m] = g.xs[i];
          by[m] = g.ys[j];
          bz[m] = g.zc;
          bo[m] = g.out + at * sets;
          bv[m] = g.verdicts == nullptr ? nullptr : g.verdicts + at;
        }
        points.feed(bx, by, bz, bo, g.verdicts == nullptr ? nullptr : bv, n);
      }
    }
    points.finish();
  }
};

// The mirrored columns of the segments of one evaluation, row by row (unit
// j: row j of every segment that has mirrored columns): each sample takes
// its mirror image's value where the verdict allows it and is evaluated on
// its own otherwise.
template <class R>
struct mirror_job {
  const evaluation_job<R>* job;
  banded_units units;

  void operator()(int) {
    point_feed<R> points(job->eval);
    long mirrored = 0;
    const long sets = job->sets;
    for (long row = units.take(); row >= 0; row = units.take()) {
      for (int s = 0; s < job->nseg; ++s) {
        const segment<R>& g = job->seg[s];
        if (g.verdicts == nullptr || row >= g.h) continue;
        R* out = g.out + g.w * row * sets;
        const unsigned char* verdict = g.verdicts + g.w * row;
        for (long m = 0; m < g.nm; ++m) {
          const long column = g.mcols[m];
          const long i = column * sets;
          const long image = (g.w - 1 - column) * sets;
          if (verdict[g.w - 1 - column] != 0) {
            for (long t = 0; t < sets; ++t) out[i + t] = out[image + t];
            mirrored += sets;
            continue;
          }
          // Evaluated on its own, for every count.
          R* to = out + i;
          points.feed(&g.xs[column], &g.ys[row], &g.zc, &to, nullptr, 1);
        }
      }
    }
    points.finish();
    add_mirrored(mirrored);
  }
};

// The grid lines as mtgetcube forms them, and the centres as mtcube::get_point
// does, in R from the box's float corners.
template <class R>
void lines(float lower_corner, float upper_corner, long n, R* at, R* mid) {
  const R lower = static_cast<R>(lower_corner);
  const R h = (static_cast<R>(upper_corner) - lower) / static_cast<R>(n);
  for (long m = 0; m <= n; ++m) at[m] = lower + static_cast<R>(static_cast<int>(m)) * h;
  for (long m = 0; m < n; ++m) mid[m] = (at[m] + at[m + 1]) * R(0.5);
}

// The columns of the grid line `at` (w points), into room for w entries at
// `evaluated` and at `mirrored`: a right-half column whose coordinate has the
// bits of its mirror column's negation is mirrored, every other evaluated.
template <class R>
void split_columns(const R* at, long w, long* evaluated, long* mirrored, typename sample_planes_of<R>::columns* c) {
  c->evaluated = evaluated;
  c->mirrored = mirrored;
  c->nevaluated = 0;
  c->nmirrored = 0;
  for (long i = 0; i < w; ++i) {
    const R image = -at[w - 1 - i];
    if (2 * i >= w && std::memcmp(&at[i], &image, sizeof image) == 0) {
      mirrored[c->nmirrored++] = i;
    } else {
      evaluated[c->nevaluated++] = i;
    }
  }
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

int plane_members(long samples) {
  const long pool = std::max(1, cuda_standin::pool_size());
  return static_cast<int>(std::min(pool, std::max(1L, samples / samples_per_member)));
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

void add_lane_counts(const lane_counts& c) {
  atomic_counters& t = totals();
  add(t.points, c.points);
  add(t.steps, c.steps - c.skipped);
  add(t.skipped, c.skipped);
  add(t.escapes, c.escapes);
  add(t.cycles, c.cycles);
}

void add_mirrored(long samples) { add(totals().mirrored, samples); }

void add_reused(long samples) { add(totals().reused, samples); }

engine_counters counters() {
  const atomic_counters& t = totals();
  engine_counters c;
  c.points = read(t.points);
  c.steps = read(t.steps);
  c.skipped = read(t.skipped);
  c.escapes = read(t.escapes);
  c.cycles = read(t.cycles);
  c.mirrored = read(t.mirrored);
  c.reused = read(t.reused);
  return c;
}

long power_steps() { return read(totals().steps); }

namespace {

// The mirrored columns of an evaluation (mirror_job).
template <class R>
void mirror_rest(const evaluation_job<R>& job, int members) {
  mirror_job<R> mirror;
  mirror.job = &job;
  long mirrored_rows = 0;
  for (int s = 0; s < job.nseg; ++s) {
    if (job.seg[s].verdicts != nullptr) mirrored_rows = std::max(mirrored_rows, job.seg[s].h);
  }
  mirror.units.share(mirrored_rows, members);
  if (mirrored_rows > 0) on_every_worker(members, mirror);
}

}  // namespace

bool have_double_lanes() {
#if defined(__x86_64__)
  return devmath::active_host_isa() == devmath::host_isa::avx512;
#else
  return false;
#endif
}

template <class R>
sample_planes_of<R>::~sample_planes_of() {
  delete[] storage;
  delete[] column_storage;
  delete[] verdicts;
}

template <class R>
bool sample_planes_of<R>::allocate(const marchingtet_pars& pars, int value_sets) {
  nx = pars.nx;
  ny = pars.ny;
  nz = pars.nz;
  sets = std::max(1, value_sets);
  const long plane_corners = (nx + 1) * (ny + 1);
  const long plane_cells = nx * ny;
  const long values = samples(true);  // every array: a walk's first evaluation fills them all
  const long floats = (nx + 1) + nx + (ny + 1) + ny + (nz + 1) + nz + values * sets;
  storage = new (std::nothrow) R[static_cast<size_t>(floats)];
  verdicts = new (std::nothrow) unsigned char[static_cast<size_t>(7 * plane_corners)];
  column_storage = new (std::nothrow) long[static_cast<size_t>(4 * (nx + 1))];
  if (storage == nullptr || verdicts == nullptr || column_storage == nullptr) return false;
  R* at = storage;
  auto take = [&at](long n) {
    R* p = at;
    at += n;
    return p;
  };
  X = take(nx + 1);
  XM = take(nx);
  Y = take(ny + 1);
  YM = take(ny);
  Z = take(nz + 1);
  ZM = take(nz);
  corner[0] = take(plane_corners * sets);
  corner[1] = take(plane_corners * sets);
  zface[0] = take(plane_cells * sets);
  zface[1] = take(plane_cells * sets);
  centre = take(plane_cells * sets);
  yface = take(nx * (ny + 1) * sets);
  xface = take((nx + 1) * ny * sets);
  lines(pars.lowercorner.x, pars.uppercorner.x, nx, X, XM);
  lines(pars.lowercorner.y, pars.uppercorner.y, ny, Y, YM);
  lines(pars.lowercorner.z, pars.uppercorner.z, nz, Z, ZM);
  split_columns(X, nx + 1, column_storage, column_storage + (nx + 1), &x_columns);
  split_columns(XM, nx, column_storage + 2 * (nx + 1), column_storage + 3 * (nx + 1), &xm_columns);
  return true;
}

template <class R>
void sample_planes_of<R>::evaluate(long k, bool first, const evaluator_of<R>& eval, int members) {
  const long plane_corners = (nx + 1) * (ny + 1);
  unsigned char* v = verdicts;
  auto verdicts_of = [&v, plane_corners]() {
    unsigned char* at = v;
    v += plane_corners;
    return at;
  };
  evaluation_job<R> job;
  if (first) {
    job.add(X, nx + 1, x_columns, Y, ny + 1, Z[k], corner[0], verdicts_of());
    job.add(XM, nx, xm_columns, YM, ny, Z[k], zface[0], verdicts_of());
  }
  job.add(X, nx + 1, x_columns, Y, ny + 1, Z[k + 1], corner[1], verdicts_of());
  job.add(XM, nx, xm_columns, YM, ny, Z[k + 1], zface[1], verdicts_of());
  job.add(XM, nx, xm_columns, YM, ny, ZM[k], centre, verdicts_of());
  job.add(XM, nx, xm_columns, Y, ny + 1, ZM[k], yface, verdicts_of());
  job.add(X, nx + 1, x_columns, YM, ny, ZM[k], xface, verdicts_of());
  job.eval = eval;
  job.sets = sets;
  if constexpr (std::is_same<R, float>::value) job.eval.params.out_stride = 1;
  job.units.share(job.rows * job.pieces, members);
  on_every_worker(members, job);
  mirror_rest(job, members);
}

template <class R>
long sample_planes_of<R>::samples(bool first) const {
  const long corners = (nx + 1) * (ny + 1);
  const long cells = nx * ny;
  return (first ? corners + cells : 0) + corners + 2 * cells + nx * (ny + 1) + (nx + 1) * ny;
}

template <class R>
void sample_planes_of<R>::next_plane() {
  std::swap(corner[0], corner[1]);
  std::swap(zface[0], zface[1]);
}

template <class R>
void sample_planes_of<R>::load_corners(long i, long j, long k, mtcube_of<R>& cube) const {
  using vec = typename mtcube_of<R>::vec;
  cube.corner0 = vec(X[i], Y[j], Z[k]);
  cube.corner1 = vec(X[i + 1], Y[j + 1], Z[k + 1]);
}

template <class R>
void sample_planes_of<R>::load_cell(long i, long j, long k, mtcube_of<R>& cube, int set) const {
  if (!load_cut_cell(i, j, k, cube, set)) load_corners(i, j, k, cube);
}

template <class R>
bool sample_planes_of<R>::load_cut_cell(long i, long j, long k, mtcube_of<R>& cube, int set) const {
  const long cw = nx + 1;
  const long n = sets;
  R* f = cube.fvals;
  const R* c0 = corner[0] + set;
  const R* c1 = corner[1] + set;
  const R* centre = this->centre + set;
  const R* yface = this->yface + set;
  const R* xface = this->xface + set;
  const R* zface0 = zface[0] + set;
  const R* zface1 = zface[1] + set;
  f[0] = c0[(i + cw * j) * n];
  f[1] = c0[(i + 1 + cw * j) * n];
  f[2] = c0[(i + 1 + cw * (j + 1)) * n];
  f[3] = c0[(i + cw * (j + 1)) * n];
  f[4] = c1[(i + cw * j) * n];
  f[5] = c1[(i + 1 + cw * j) * n];
  f[6] = c1[(i + 1 + cw * (j + 1)) * n];
  f[7] = c1[(i + cw * (j + 1)) * n];
  f[8] = centre[(i + nx * j) * n];
  f[9] = yface[(i + nx * j) * n];
  f[10] = yface[(i + nx * (j + 1)) * n];
  f[11] = xface[(i + cw * j) * n];
  f[12] = xface[(i + 1 + cw * j) * n];
  f[13] = zface0[(i + nx * j) * n];
  f[14] = zface1[(i + nx * j) * n];
  if (mt_one_strict_sign(f)) return false;
  load_corners(i, j, k, cube);
  return true;
}

template struct sample_planes_of<float>;
template struct sample_planes_of<double>;

long evaluate_points(const main_functionpars& fp, mt_power_map map, const float* x, const float* y, const float* z,
                     float* out, long count) {
  const evaluator e = make_evaluator(fp, map);
  alignas(64) lanes_state lanes;
  e.lanes->reset(&lanes);
  float* to[batch_points];
  for (long q = 0; q < count; q += batch_points) {
    const int n = static_cast<int>(std::min<long>(batch_points, count - q));
    for (int m = 0; m < n; ++m) to[m] = out + q + m;
    e.lanes->feed(&lanes, e.params, x + q, y + q, z + q, to, nullptr, n);
  }
  e.lanes->drain(&lanes, e.params);
  add_lane_counts(lanes.counts);
  return lanes.counts.steps - lanes.counts.skipped;
}

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
